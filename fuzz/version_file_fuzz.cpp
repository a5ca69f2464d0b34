// Fuzz target: the downloaded JRE version file and the names built from what it gives. A version
// the reader accepts becomes part of a versioned folder's name, so it must never add a path part
// to it; that name's version must then read back through the versioned-folder reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "layout/version_folder.h"
#include "net/remote_files.h"
#include "tail/field_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::WorkFolder() + "/Tessarin-jre-version.txt";
  fuzz::WriteWholeFile(path, data, size);
  std::string version;
  if (ReadJreVersionFile(path.c_str(), &version)) {
    if (version.size() > kMaxRemoteVersionLength || version.find('/') != std::string::npos ||
        version.find('\0') != std::string::npos) {
      fprintf(stderr, "accepted a version that is not a folder name part: %s\n", version.c_str());
      abort();
    }
    const std::string name = "Tessarin-jre-" + version + "-complete";
    int32_t from_name = FolderVersion(name.c_str());
    // Without a "-" of its own the version is the third field, read as the number it starts with.
    if (version.find('-') == std::string::npos && from_name != ParseDecimal32(version.c_str())) {
      fprintf(stderr, "version %s reads back as %d\n", version.c_str(), from_name);
      abort();
    }
  }
  // The same bytes as a folder name found in the master folder.
  const std::string name(reinterpret_cast<const char*>(data), size);
  FolderVersion(name.c_str());
  return 0;
}
