#include "splash/splash_image.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/log.h"
#include "support/write_all.h"

namespace splash {
namespace {

// X coordinates are 16-bit signed, so no window (and no image on it) can be wider or taller; the
// bar needs 18 more rows below the image.
constexpr png_uint_32 kMaxImageWidth = 32767;
constexpr png_uint_32 kMaxImageHeight = 32767 - 18;
// The splash PNG can come from the download server (the dynamic "splash_image"), so its size is
// outside input: both the decoded rows and the X image cost four bytes per pixel. A splash is a
// few hundred pixels across; 16 million pixels is far beyond any real one.
constexpr unsigned long long kMaxImagePixels = 16ull * 1024 * 1024;

// The splash prints straight to standard output, flushed at once so that its lines keep their
// place among the logger's (which flushes every line).
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

int MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int MaskBits(unsigned long mask) {
  int bits = 0;
  for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
  return bits;
}

// An 8-bit channel value placed into the bits of `mask`, keeping its high bits when the mask is
// narrower and repeating them when it is wider.
unsigned long ScaleToMask(unsigned value, unsigned long mask) {
  int bits = MaskBits(mask);
  if (bits == 0) return 0;
  unsigned long scaled;
  if (bits <= 8) {
    scaled = value >> (8 - bits);
  } else {
    scaled = 0;
    for (int filled = 0; filled < bits; filled += 8) scaled = (scaled << 8) | value;
    scaled >>= (((bits + 7) / 8) * 8 - bits);
  }
  return (scaled << MaskShift(mask)) & mask;
}

// Everything one decode holds. Plain pointers, because libpng reports errors by longjmp, which
// would skip destructors; ReleasePng frees whatever has been taken.
struct PngDecode {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  unsigned char* rows = nullptr;  // one row, or the whole picture for an interlaced file
  XImage* image = nullptr;
};

void ReleasePng(PngDecode* decode, bool keep_image) {
  if (decode->png != nullptr) {
    png_destroy_read_struct(&decode->png, decode->info != nullptr ? &decode->info : nullptr,
                            nullptr);
  }
  if (decode->file != nullptr) fclose(decode->file);
  free(decode->rows);
  if (!keep_image && decode->image != nullptr) XDestroyImage(decode->image);
  *decode = PngDecode{};
}

void ConvertRow(const SplashContext& context, XImage* image, const unsigned char* row, int y,
                png_uint_32 width) {
  for (png_uint_32 x = 0; x < width; ++x) {
    const unsigned char* p = row + 4 * x;
    XPutPixel(image, static_cast<int>(x), y,
              SplashImagePixel(context.depth, *context.visual, p[0], p[1], p[2], p[3]));
  }
}

// All libpng calls after the structures exist. Nothing in this frame needs a destructor, and
// everything that outlives a longjmp is kept in *decode.
bool DecodePng(PngDecode* decode, const SplashContext& context, const char* path,
               unsigned* width_out, unsigned* height_out) {
  if (setjmp(png_jmpbuf(decode->png))) {
    Print("[HttpDownloader] Failed to load PNG: %s\n", path);
    return false;
  }
  png_structp png = decode->png;
  png_infop info = decode->info;
  png_init_io(png, decode->file);
  png_set_user_limits(png, kMaxImageWidth, kMaxImageHeight);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  if (static_cast<unsigned long long>(width) * height > kMaxImagePixels) {
    png_error(png, "image too large for a splash");
  }
  *width_out = width;
  *height_out = height;

  // Every row must arrive as 8-bit red, green, blue, alpha.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
    if (bit_depth < 8) png_set_packing(png);
  }
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    // Grey samples of 1, 2 or 4 bits would otherwise stay packed several to a byte.
    if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (colour_type == PNG_COLOR_TYPE_RGB) Print("[HttpDownloader] RGB Image found\n");
  if (colour_type == PNG_COLOR_TYPE_RGB_ALPHA) Print("[HttpDownloader] RGB - ALPHA Image found\n");
  if (bit_depth == 16) png_set_strip_16(png);
  bool has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (has_transparency) png_set_tRNS_to_alpha(png);
  if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_transparency) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  // An interlaced file delivers each row once per pass; libpng merges the passes when every pass
  // is read into the same full picture.
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t row_bytes = static_cast<size_t>(width) * 4;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row layout");

  size_t buffer_rows = passes > 1 ? height : 1;
  decode->rows = static_cast<unsigned char*>(calloc(buffer_rows, row_bytes));
  if (decode->rows == nullptr) png_error(png, "out of memory");

  decode->image =
      XCreateImage(context.display, context.visual, static_cast<unsigned>(context.depth), ZPixmap,
                   0, nullptr, width, height, 32, 0);
  if (decode->image == nullptr) {
    Print("[HttpDownloader] Failed to create XImage for PNG: %s\n", path);
    return false;
  }
  Print("Byte order is %d (LSB=%d)\n", decode->image->byte_order, LSBFirst);
  decode->image->data =
      static_cast<char*>(calloc(height, static_cast<size_t>(decode->image->bytes_per_line)));
  if (decode->image->data == nullptr) {
    Print("[HttpDownloader] Failed to create XImage for PNG: %s\n", path);
    return false;
  }

  if (passes > 1) {
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, decode->rows + y * row_bytes, nullptr);
    }
    for (png_uint_32 y = 0; y < height; ++y) {
      ConvertRow(context, decode->image, decode->rows + y * row_bytes, static_cast<int>(y), width);
    }
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, decode->rows, nullptr);
      ConvertRow(context, decode->image, decode->rows, static_cast<int>(y), width);
    }
  }
  return true;
}

}  // namespace

uint32_t TileColour(const SplashTile& tile, int x, int y) {
  const unsigned char* p = tile.rows + y * TileRowBytes(tile.width) + 3 * x;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

unsigned long TilePixel(int depth, unsigned red, unsigned green, unsigned blue) {
  if (depth == 24 || depth == 32) return 0xFF000000ul | red << 16 | green << 8 | blue;
  if (depth == 16) return (red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3);
  return 0;
}

unsigned CompositeOverWhite(unsigned value, unsigned alpha) {
  return (alpha * value + (255 - alpha) * 255) / 255;
}

unsigned long SplashImagePixel(int depth, const Visual& visual, unsigned red, unsigned green,
                               unsigned blue, unsigned alpha) {
  unsigned r = CompositeOverWhite(red, alpha);
  unsigned g = CompositeOverWhite(green, alpha);
  unsigned b = CompositeOverWhite(blue, alpha);
  switch (depth) {
    case 24:
      return static_cast<unsigned long>(r) << 16 | g << 8 | b;
    case 16:
      return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    case 32:
      return 0xFF000000ul | r << 16 | g << 8 | b;
    default:
      if (visual.c_class != TrueColor && visual.c_class != DirectColor) return 0;
      return ScaleToMask(r, visual.red_mask) | ScaleToMask(g, visual.green_mask) |
             ScaleToMask(b, visual.blue_mask);
  }
}

XImage* LoadSplashPng(const SplashContext& context, const char* path, unsigned* width,
                      unsigned* height) {
  PngDecode decode;
  decode.file = fopen(path, "rbe");
  if (decode.file == nullptr) {
    Print("[HttpDownloader] Unable to open file for reading: %s\n", path);
    return nullptr;
  }
  decode.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (decode.png == nullptr) {
    Print("[HttpDownloader] Failed to create PNG read struct: %s\n", path);
    ReleasePng(&decode, false);
    return nullptr;
  }
  decode.info = png_create_info_struct(decode.png);
  if (decode.info == nullptr) {
    Print("[HttpDownloader] Failed to create PNG info struct: %s\n", path);
    ReleasePng(&decode, false);
    return nullptr;
  }
  bool ok = DecodePng(&decode, context, path, width, height);
  XImage* image = ok ? decode.image : nullptr;
  ReleasePng(&decode, ok);
  return image;
}

void FillTileImage(XImage* image, const SplashTile& tile, int depth) {
  for (int y = 0; y < tile.height && y < image->height; ++y) {
    for (int x = 0; x < tile.width && x < image->width; ++x) {
      uint32_t colour = TileColour(tile, x, y);
      XPutPixel(image, x, y, TilePixel(depth, colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF));
    }
  }
}

}  // namespace splash

namespace {

}  // namespace

void WriteSplashOverride(const char* permission, const uint8_t* bytes, int count,
                         const char* path) {
  if (permission == nullptr || strcmp(permission, "1") != 0) return;
  LogLine("[Extractor] Authorised to override the splash image.\n");
  LogLine("[Extractor] DynamicSplash is %d, size is %d\n", bytes != nullptr ? 1 : 0, count);
  if (bytes == nullptr || count <= 0) return;
  LogLine("[Extractor] Overwriting splash image at %s\n", path);

  // The target may sit in a folder that others can write ("/tmp" during the elevated set-up):
  // write a file of our own under a fresh name and rename it over the target, so that a link
  // or a foreign file planted at the target is replaced, never followed or written through.
  std::string temp = std::string(path) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    LogLine("[Extractor] Unable to write splash image %s: %s\n", path, strerror(errno));
    return;
  }
  bool ok = WriteAll(fd, bytes, static_cast<size_t>(count)) && fchmod(fd, 0644) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path) != 0) {
    LogLine("[Extractor] Unable to write splash image %s: %s\n", path, strerror(errno));
    unlink(temp.c_str());
  }
}
