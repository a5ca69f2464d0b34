// Splash images: turns the splash PNG and the three built-in progress-bar tiles into X images
// for the display's depth, and writes a dynamic splash image over the shipped file. Images are
// made on the thread that sets up the splash (the main thread) before the painters use them; the
// caller owns every returned XImage. The pixel functions are pure and callable from any thread.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace splash {

// What every splash image is made for: created once by splash::init.
struct SplashContext {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;  // the default visual of the default screen
  int depth = 0;             // the default depth of that screen
};

// A built-in tile: rows from top to bottom, three bytes per pixel (blue, green, red), each row
// padded with zero bytes to a multiple of four.
struct SplashTile {
  int width;
  int height;
  const unsigned char* rows;
};

// Bytes per stored tile row: three per pixel, rounded up to a multiple of four.
constexpr int TileRowBytes(int width) { return (width * 3 + 3) & ~3; }

extern const SplashTile kProgressImageTile;            // 4 x 18, blue fill
extern const SplashTile kProgressIndefiniteImageTile;  // 10 x 18, blue diagonal stripes
extern const SplashTile kTrackImageTile;               // 4 x 18, grey track

// The stored colour of one tile pixel as 0xRRGGBB.
uint32_t TileColour(const SplashTile& tile, int x, int y);

// The X pixel for a tile colour: depth 24 or 32 give 0xFF000000 | RGB, depth 16 gives RGB 5-6-5,
// any other depth 0.
unsigned long TilePixel(int depth, unsigned red, unsigned green, unsigned blue);

// Straight alpha over white, exact in integers: v' = (A * v + (255 - A) * 255) / 255, which is
// the floating-point blend truncated, without its rounding error at integer results (alpha 128
// over black gives 127, not 126).
unsigned CompositeOverWhite(unsigned value, unsigned alpha);

// The X pixel for a decoded splash pixel, composited over white. Depth 24: 0xRRGGBB; depth 16:
// RGB 5-6-5; depth 32: 0xFF000000 | 0xRRGGBB (the layout the tiles use, opaque for visuals that
// carry alpha in the top byte); other depths: from the visual's colour masks when it is a
// TrueColor or DirectColor visual, otherwise 0.
unsigned long SplashImagePixel(int depth, const Visual& visual, unsigned red, unsigned green,
                               unsigned blue, unsigned alpha);

// Decodes the PNG at `path` (any colour type and bit depth, interlaced or not) into a ZPixmap
// image for the context's visual and depth. Width and height are stored once the header has been
// read (they keep their old values when the file cannot be opened). Prints its own lines and
// returns nullptr on every failure, with nothing left open.
XImage* LoadSplashPng(const SplashContext& context, const char* path, unsigned* width,
                      unsigned* height);

// Sets every pixel of `image` (a ZPixmap of the tile's size with its own pixel buffer) from the
// tile's rows, converted for `depth`.
void FillTileImage(XImage* image, const SplashTile& tile, int depth);

}  // namespace splash

// When `permission` is exactly "1" and image bytes are given, replaces the file at `path` with
// them (written beside it under a fresh name, then renamed over it, so that a link planted at
// `path` is replaced rather than followed). Logs what it does; silently does nothing otherwise.
void WriteSplashOverride(const char* permission, const uint8_t* bytes, int count, const char* path);
