// Fuzz target: the layout reader of wrapped executables that the installed launcher is made from
// (the static fields and the updater's four tail entries, with their types and lengths). The
// input is everything between the tail marker and the Params block; the harness puts an
// executable-looking start and the marker in front of it and a well-formed Params block behind.
// When the layout reads, the installed launcher is written from the file and must read back with
// the same fields (the two version fields emptied) and the same four entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/installed_launcher.h"
#include "desktop/wrapper_layout.h"
#include "fuzz_support.h"
#include "tail/markers.h"

namespace {

WrapperLayout ReadBack(const std::string& path, bool* ok) {
  WrapperLayout layout;
  std::string error;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  *ok = fd >= 0 && ReadWrapperLayout(fd, &layout, &error);
  if (fd >= 0) close(fd);
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string source = fuzz::WorkFolder() + "/wrapped";
  static const std::string master = fuzz::WorkFolder() + "/master";
  std::string tail_marker(kTailMarkerLength, '\0');
  AssembleTailMarker(reinterpret_cast<uint8_t*>(tail_marker.data()));
  std::string params_marker(kParamsMarkerLength, '\0');
  AssembleParamsMarker(reinterpret_cast<uint8_t*>(params_marker.data()));
  std::string file = "\x7f" "ELF image" + tail_marker;
  file.append(reinterpret_cast<const char*>(data), size);
  file += params_marker + std::string(kParamsRegionSize, '\x01');
  file.append(params_marker.rbegin(), params_marker.rend());
  fuzz::WriteWholeFile(source, file.data(), file.size());

  bool read_ok = false;
  WrapperLayout layout = ReadBack(source, &read_ok);
  if (!read_ok) return 0;
  if (layout.static_fields.size() != kStaticFieldCount ||
      layout.updater_entries_offset > layout.updater_entries_end ||
      layout.updater_entries_end > layout.params_offset || layout.params_offset > file.size()) {
    abort();
  }

  fuzz::RemoveTree(master);
  mkdir(master.c_str(), 0755);
  std::string error;
  if (WriteInstalledLauncher(source, master, &error) != InstalledLauncherResult::kWritten) abort();
  bool copy_ok = false;
  WrapperLayout copy = ReadBack(InstalledLauncherPath(master), &copy_ok);
  if (!copy_ok) abort();
  for (int i = 0; i < kStaticFieldCount; ++i) {
    const std::string& expected = i == kAppVersionField || i == kJreVersionField
                                      ? std::string()
                                      : layout.static_fields[static_cast<size_t>(i)];
    if (copy.static_fields[static_cast<size_t>(i)] != expected) abort();
  }
  if (copy.updater_entries_end - copy.updater_entries_offset !=
      layout.updater_entries_end - layout.updater_entries_offset) {
    abort();
  }
  return 0;
}
