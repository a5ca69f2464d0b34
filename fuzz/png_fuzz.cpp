// Fuzz target: the splash PNG loader. The loader only needs a display to describe the image
// format (byte order, bits per pixel, scanline padding), so the target fills in a display
// record for a 24-bit TrueColor screen instead of connecting to an X server.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "splash/splash_image.h"

// Last, and without its min and max macros: the display record's layout is all it is here for.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#undef min
#undef max

namespace {

splash::SplashContext& FakeContext() {
  static splash::SplashContext context = [] {
    static Display display{};
    static ScreenFormat formats[3] = {{nullptr, 1, 1, 32}, {nullptr, 24, 32, 32}, {nullptr, 32, 32, 32}};
    display.byte_order = LSBFirst;
    display.bitmap_unit = 32;
    display.bitmap_pad = 32;
    display.bitmap_bit_order = LSBFirst;
    display.nformats = 3;
    display.pixmap_format = formats;
    static Visual visual{};
    visual.c_class = TrueColor;
    visual.red_mask = 0xff0000;
    visual.green_mask = 0x00ff00;
    visual.blue_mask = 0x0000ff;
    visual.bits_per_rgb = 8;
    visual.map_entries = 256;
    splash::SplashContext made;
    made.display = &display;
    made.visual = &visual;
    made.depth = 24;
    return made;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::WorkFolder() + "/nativesplash.png";
  fuzz::WriteWholeFile(path, data, size);
  unsigned width = 0;
  unsigned height = 0;
  XImage* image = splash::LoadSplashPng(FakeContext(), path.c_str(), &width, &height);
  if (image != nullptr) {
    if (static_cast<unsigned>(image->width) != width ||
        static_cast<unsigned>(image->height) != height) {
      abort();
    }
    // Read the whole pixel buffer: a short one shows up here under the address sanitizer.
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image->data);
    size_t total = static_cast<size_t>(image->bytes_per_line) * height;
    unsigned sum = 0;
    for (size_t i = 0; i < total; ++i) sum += pixels[i];
    if (sum == 1) fprintf(stderr, " ");
    XDestroyImage(image);
  }
  return 0;
}
