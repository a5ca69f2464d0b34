// Fuzz target: the menu icon's size as the desktop side reads it from a PNG in the updater
// folder. The input is the file; a size it accepts must be a positive size within the limit, and
// the hicolor folder chosen for it one the theme lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/desktop_entry.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  int width = 0;
  int height = 0;
  std::string error;
  if (!ReadPngSize(bytes, &width, &height, &error)) return 0;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    fprintf(stderr, "size %dx%d accepted\n", width, height);
    abort();
  }
  const std::string folder = HicolorSizeFolder(width, height);
  bool listed = false;
  for (int i = 0; i < kHicolorIconSizeCount; ++i) {
    int s = kHicolorIconSizes[i];
    listed = listed || folder == std::to_string(s) + "x" + std::to_string(s);
  }
  if (!listed) abort();
  return 0;
}
