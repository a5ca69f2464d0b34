// Fuzz target: the ELF needs reader that the packing tool runs on the launcher image of a wrapped
// executable (machine, needed libraries, version needs chains), and the glibc floor and compiler
// runtime checks made from what it reads. Aborts when bytes behind the image change the reading
// (it must go by the headers alone), when a refusal gives no reason or leaves a partial result,
// or when the floor is not the highest release among the versions read.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "elf_needs.h"

namespace {

bool Same(const ElfNeeds& a, const ElfNeeds& b) {
  if (a.machine != b.machine || a.dynamic != b.dynamic || a.needed != b.needed ||
      a.version_needs.size() != b.version_needs.size()) {
    return false;
  }
  for (size_t i = 0; i < a.version_needs.size(); ++i) {
    const ElfLibraryVersions& x = a.version_needs[i];
    const ElfLibraryVersions& y = b.version_needs[i];
    if (x.file != y.file || x.versions.size() != y.versions.size()) return false;
    for (size_t j = 0; j < x.versions.size(); ++j) {
      if (x.versions[j].name != y.versions[j].name || x.versions[j].weak != y.versions[j].weak) {
        return false;
      }
    }
  }
  return true;
}

void CheckFloor(const ElfNeeds& needs) {
  GlibcFloor floor = FindGlibcFloor(needs);
  if (floor.release.empty() != floor.version.empty()) abort();
  std::vector<uint32_t> parts;
  for (const ElfLibraryVersions& library : needs.version_needs) {
    if (library.file.empty() || library.versions.empty()) abort();
    for (const ElfVersionNeed& version : library.versions) {
      if (version.name.empty()) abort();
      if (version.weak || !ParseVersionName(version.name, "GLIBC_", &parts)) continue;
      if (floor.release.empty() || CompareVersions(parts, floor.release) > 0) abort();
    }
  }
  for (const ElfLibraryVersions& library : CompilerRuntimeNeeds(needs)) {
    if (library.file.empty()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> image(data, size);
  ElfNeeds needs;
  std::string error;
  bool ok = ReadElfNeeds(image, &needs, &error);
  if (!ok) {
    if (error.empty() || !needs.needed.empty() || !needs.version_needs.empty()) abort();
  } else {
    for (const std::string& library : needs.needed) {
      if (library.empty()) abort();
    }
    CheckFloor(needs);
  }

  // The same image with a tail behind it reads the same.
  std::vector<uint8_t> wrapped(data, data + size);
  wrapped.insert(wrapped.end(), {0x7f, 'E', 'L', 'F', 0xff, 0x00, 0x01});
  ElfNeeds again;
  std::string again_error;
  bool again_ok = ReadElfNeeds(wrapped, &again, &again_error);
  if (ok && (!again_ok || !Same(needs, again))) abort();
  return 0;
}
