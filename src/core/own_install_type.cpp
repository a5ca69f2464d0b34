#include "core/own_install_type.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "tail/markers.h"
#include "tail/tail_stream.h"

namespace {

// The static fields in front of "Install Type" and that field itself, in file order: their
// maxima (NUL included), as the static property phase reads them.
constexpr size_t kFieldMaximum[] = {1024, 1024, 1024, 1024, 1024, 8192, 1024, 1024};

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Where the Params block starts (its marker), found as the dynamic property phase finds it; -1
// when the file has none.
int64_t ParamsBlockStart(FILE* file) {
  uint8_t marker[kParamsMarkerLength];
  AssembleParamsMarker(marker);
  const MarkerAtEnd at_end{static_cast<int64_t>(kParamsBlockSize)};
  int64_t behind = FindMarker(file, marker, sizeof marker, nullptr, &at_end);
  return behind < 0 ? -1 : behind - static_cast<int64_t>(kParamsMarkerLength);
}

}  // namespace

bool ReadTailInstallType(const char* program_path, std::string* install_type) {
  install_type->clear();
  File file(fopen(program_path, "rbe"), fclose);
  if (!file) return false;
  const int64_t params = ParamsBlockStart(file.get());
  if (params < 0) return false;
  std::unique_ptr<uint8_t[]> marker(new uint8_t[kTailMarkerLength]);
  AssembleTailMarker(marker.get());
  const int64_t tail = FindMarker(file.get(), marker.get(), kTailMarkerLength, nullptr);
  if (tail < 0) return false;
  // Like the run flow's tail stream: it ends at the Params block when that lies behind the marker
  // (a tail cut short must not read the block as fields), otherwise at the end of the file.
  int64_t remaining = params >= tail ? params - tail : -1;

  std::string field;
  for (size_t maximum : kFieldMaximum) {
    field.clear();
    for (;;) {
      if (remaining == 0) return false;
      int c = getc(file.get());
      if (c == EOF) return false;
      if (remaining > 0) --remaining;
      if (c == '\0') break;
      // Its NUL must come within the field's maximum, or the run refuses the tail.
      if (field.size() + 1 >= maximum) return false;
      field.push_back(static_cast<char>(c));
    }
  }
  *install_type = field;
  return true;
}
