// Splash images: pixel arithmetic, the built-in tiles, PNG decoding on a real X server, and the
// dynamic splash override.
//
// GoogleTest comes first: Xlib's macros (None, Bool) would break its headers.
// clang-format off
#include <gtest/gtest.h>
#include "splash/splash_image.h"
// clang-format on

#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/splash_fixtures.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace splash {
namespace {

using testsupport::RawPicture;

// The two weights in the blend add up to 255, so the sum before the division is at most 255 * 255
// and the result stays within 0 to 255. SplashImagePixel relies on that range: it shifts the
// results into place without masking them.
TEST(SplashPixels, CompositingOverWhiteIsExactAtTheEnds) {
  struct Case {
    unsigned value, alpha, expected;
  } cases[] = {
      {0, 128, 127},  // half-transparent black: mid-grey (the float blend would give 126)
      {0, 0, 255},    // fully transparent: white whatever the colour
      {200, 0, 255},  {200, 255, 200},  // opaque: unchanged
      {0, 255, 0},    {255, 77, 255},   // white stays white at any alpha
      {100, 51, 224},                   // 51 * 100 / 255 + 204 = 20 + 204
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompositeOverWhite(c.value, c.alpha), c.expected) << c.value << " @ " << c.alpha;
  }
}

TEST(SplashPixels, ImagePixelForEachDepth) {
  // Hand-made visuals are enough here, with no X server: SplashImagePixel reads just the class and
  // the three masks. The rows for depths 24, 16 and 32 get this 15-bit visual as well, which shows
  // that those depths ignore the masks.
  Visual true_colour_15 = {};
  true_colour_15.c_class = TrueColor;
  // Five bits per channel, starting at bits 10, 5 and 0. At depth 15 the green value 0x80 loses
  // its low three bits, 0x80 >> 3 = 0x10, and then moves up by the mask's five trailing zeros to
  // 0x200.
  true_colour_15.red_mask = 0x7C00;
  true_colour_15.green_mask = 0x03E0;
  true_colour_15.blue_mask = 0x001F;
  Visual pseudo_colour = {};
  // The pixels of this class are colour map indexes, which masks cannot describe, so even opaque
  // white must give 0.
  pseudo_colour.c_class = PseudoColor;
  struct Case {
    int depth;
    const Visual* visual;
    unsigned r, g, b, a;
    unsigned long expected;
  } cases[] = {
      {24, &true_colour_15, 0x12, 0x34, 0x56, 255, 0x123456},
      {24, &true_colour_15, 0x00, 0x00, 0x00, 128, 0x7F7F7F},
      {16, &true_colour_15, 0xFF, 0x80, 0x08, 255, (0x1Fu << 11) | (0x20u << 5) | 0x01u},
      {16, &true_colour_15, 0x00, 0x00, 0x00, 0, 0xFFFF},
      {32, &true_colour_15, 0x12, 0x34, 0x56, 255, 0xFF123456},  // opaque, tile layout
      {32, &true_colour_15, 0x00, 0x00, 0x00, 0, 0xFFFFFFFF},
      {15, &true_colour_15, 0xFF, 0x80, 0x08, 255, (0x1Fu << 10) | (0x10u << 5) | 0x01u},
      {8, &pseudo_colour, 0xFF, 0xFF, 0xFF, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplashImagePixel(c.depth, *c.visual, c.r, c.g, c.b, c.a), c.expected)
        << "depth " << c.depth;
  }
}

// Unlike SplashImagePixel, a tile pixel has 0xFF in its top byte at depth 24 too, and there is no
// fallback to the visual's masks: depth 15 gives 0.
TEST(SplashPixels, TilePixelForEachDepth) {
  EXPECT_EQ(TilePixel(24, 0xBE, 0xCD, 0xF5), 0xFFBECDF5ul);
  EXPECT_EQ(TilePixel(32, 0xBE, 0xCD, 0xF5), 0xFFBECDF5ul);
  // 0xBE >> 3 is 0x17, 0xCD >> 2 is 0x33 and 0xF5 >> 3 is 0x1E, which pack to 0xBE7E.
  EXPECT_EQ(TilePixel(16, 0xBE, 0xCD, 0xF5), (0xBEul >> 3) << 11 | (0xCDul >> 2) << 5 | 0xF5 >> 3);
  EXPECT_EQ(TilePixel(15, 0xBE, 0xCD, 0xF5), 0ul);
}

// The tile tables against the colours the bar is specified with.
TEST(SplashTiles, TablesHoldTheListedColours) {
  // The loops below index the tables with these sizes and with a fixed 18 rows, so a tile of
  // another size needs new loop bounds and colour lists as well.
  EXPECT_EQ(kProgressImageTile.width, 4);
  EXPECT_EQ(kProgressIndefiniteImageTile.width, 10);
  EXPECT_EQ(kTrackImageTile.width, 4);
  for (const SplashTile* t :
       {&kProgressImageTile, &kProgressIndefiniteImageTile, &kTrackImageTile}) {
    EXPECT_EQ(t->height, 18);
  }
  // Four pixels take 12 bytes, already a multiple of four. Ten take 30, and (30 + 3) & ~3 gives
  // 32, hence the two padding bytes checked next.
  EXPECT_EQ(TileRowBytes(4), 12);
  EXPECT_EQ(TileRowBytes(10), 32);
  for (int y = 0; y < 18; ++y) {  // the two padding bytes of every indefinite row are zero
    EXPECT_EQ(kProgressIndefiniteImageTile.rows[y * 32 + 30], 0);
    EXPECT_EQ(kProgressIndefiniteImageTile.rows[y * 32 + 31], 0);
  }

  // One pair of grey levels per row: the first for columns 0 to 2, the second for column 3.
  // Multiplying by 0x010101 copies the level into red, green and blue, so 0xDA becomes 0xDADADA.
  const unsigned track[18][2] = {
      {0xDA, 0xD9}, {0x92, 0x76}, {0x94, 0x77}, {0x95, 0x7A}, {0x9C, 0x7D}, {0x9F, 0x80},
      {0xA2, 0x84}, {0xA0, 0x89}, {0xA4, 0x8C}, {0xA6, 0x90}, {0xA8, 0x93}, {0xAB, 0x97},
      {0xAF, 0x9A}, {0xB1, 0x9E}, {0xB1, 0xA1}, {0xB2, 0xA4}, {0xB1, 0xA5}, {0x73, 0x74}};
  // One pair of colours per row: the first for columns 0 and 1, the second for column 3. Column 2
  // has no listed colour and is compared with column 0 instead.
  const uint32_t progress[18][2] = {
      {0xBECDF5, 0xBCCBF5}, {0x83A0EB, 0x5179E4}, {0x7F9DEA, 0x4F77E1}, {0x7A99E9, 0x4B73DD},
      {0x7293E9, 0x456EDA}, {0x6C8FE8, 0x4069D7}, {0x668AE6, 0x3965D3}, {0x6185E5, 0x3561D1},
      {0x5B83E4, 0x315DCE}, {0x5A7FE5, 0x2F5ACB}, {0x557CE5, 0x2B59CA}, {0x5077E3, 0x2954C6},
      {0x4A74E3, 0x2450C3}, {0x426FE1, 0x1E4BC1}, {0x3D6AE1, 0x1A47BC}, {0x3965E0, 0x1443B9},
      {0x3362DF, 0x1140B7}, {0x0C3BB4, 0x0D3BB4}};
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(TileColour(kTrackImageTile, x, y), track[y][0] * 0x010101u)
          << "track " << x << "," << y;
    }
    EXPECT_EQ(TileColour(kTrackImageTile, 3, y), track[y][1] * 0x010101u) << "track row " << y;
    EXPECT_EQ(TileColour(kProgressImageTile, 0, y), progress[y][0]) << "fill row " << y;
    EXPECT_EQ(TileColour(kProgressImageTile, 1, y), progress[y][0]) << "fill row " << y;
    EXPECT_EQ(TileColour(kProgressImageTile, 3, y), progress[y][1]) << "fill row " << y;
    uint32_t c0 = progress[y][0];
    uint32_t c2 = TileColour(kProgressImageTile, 2, y);
    // The shifts pick blue, green and red out of 0xRRGGBB. Both sides become int before the
    // subtraction, because an unsigned difference would wrap to a huge number wherever column 2 is
    // the brighter one.
    for (int shift : {0, 8, 16}) {
      int d = static_cast<int>((c0 >> shift) & 0xFF) - static_cast<int>((c2 >> shift) & 0xFF);
      EXPECT_LE(std::abs(d), 4) << "fill column 2, row " << y;
    }
  }
  // The striped tile is compared exactly in its first and last rows; between them, rows 1 and 12
  // are sampled for the position of the band.
  const uint32_t top[10] = {0xBECDF5, 0xAABEF2, 0x96AEEF, 0x97AFEF, 0x95AEEE,
                            0x95AEEE, 0xA9BDF2, 0xBECDF5, 0xBDCDF5, 0xBCCBF5};
  const uint32_t bottom[10] = {0x3C69E0, 0x3C69E0, 0x2F60DF, 0x2457DD, 0x295BDE,
                               0x2D5EDE, 0x285ADD, 0x3867E0, 0x3C69E0, 0x3967E0};
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(TileColour(kProgressIndefiniteImageTile, x, 0), top[x]);
    EXPECT_EQ(TileColour(kProgressIndefiniteImageTile, x, 17), bottom[x]);
  }
  // The light band: columns 6 to 9 in row 1, columns 0 to 3 in row 12; darker elsewhere.
  auto blue_sum = [](uint32_t c) { return (c >> 16) + ((c >> 8) & 0xFF); };
  // The lambda adds red and green and leaves blue out. A column counts as light when its sum is
  // strictly above that of the reference colour: 0x66 + 0x7F = 229 in row 1, 0x50 + 0x77 = 199 in
  // row 12. The band lying right in row 1 and left in row 12 is what shows the slant.
  for (int x = 0; x < 10; ++x) {
    bool band_row1 = x >= 6;
    bool band_row12 = x <= 3;
    EXPECT_EQ(blue_sum(TileColour(kProgressIndefiniteImageTile, x, 1)) > blue_sum(0x667FE5),
              band_row1)
        << "row 1 column " << x;
    EXPECT_EQ(blue_sum(TileColour(kProgressIndefiniteImageTile, x, 12)) > blue_sum(0x5077E3),
              band_row12)
        << "row 12 column " << x;
  }
}

// PNG decoding needs a display for the X images; each test gets its own server.
class LoadSplashPngTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use display_ and
  // context_ without checking them.
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    int screen = DefaultScreen(display_);
    // The root window merely fills the field: loading a PNG uses the display, visual and depth,
    // and creates no window.
    context_ = {display_, DefaultRootWindow(display_), DefaultVisual(display_, screen),
                DefaultDepth(display_, screen)};
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so display_ may still be null. It also runs before the
    // members are destroyed, so the connection closes while xvfb_ still exists.
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Loads `path`, returning the printed text in *out.
  XImage* Load(const std::string& path, unsigned* width, unsigned* height, std::string* out) {
    ::testing::internal::CaptureStdout();
    // The loader catches libpng's longjmp itself and returns normally, so the capture is ended on
    // failures too. libpng's default handlers write their own messages to standard error, which
    // keeps them out of this text.
    XImage* image = LoadSplashPng(context_, path.c_str(), width, height);
    *out = ::testing::internal::GetCapturedStdout();
    return image;
  }

  testsupport::Xvfb xvfb_;
  testsupport::TempDir dir_{"splash-png"};
  Display* display_ = nullptr;
  SplashContext context_;
};

// The sizes are stored after the header has been read, and a failed fopen returns long before
// that. The values 7 and 9 are arbitrary marks that must survive.
TEST_F(LoadSplashPngTest, MissingFileKeepsTheOldSize) {
  unsigned width = 7, height = 9;
  std::string out;
  EXPECT_EQ(Load(dir_ / "absent.png", &width, &height, &out), nullptr);
  EXPECT_EQ(out,
            "[HttpDownloader] Unable to open file for reading: " + (dir_ / "absent.png") + "\n");
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 9u);
}

// The offset just past the last image data chunk: the rows are complete there, and whatever
// follows (text, the end marker) is never read.
size_t EndOfImageData(const std::string& png) {
  size_t end = 0;
  // The walk starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte
  // type, the data and a 4-byte checksum, so it takes 12 + length bytes: the 13-byte header chunk
  // at 8 puts the next one at 33. The casts to uint8_t stop bytes of 0x80 and above from being
  // sign-extended where char is signed.
  for (size_t at = 8; at + 8 <= png.size();) {
    size_t length = static_cast<size_t>(static_cast<uint8_t>(png[at])) << 24 |
                    static_cast<size_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
                    static_cast<size_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
                    static_cast<uint8_t>(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) end = at + 12 + length;
    at += 12 + length;
  }
  // Still 0 when no IDAT chunk was found.
  return end;
}

// A good file cut anywhere before its last row, and files that are no PNG at all: each gives no
// image and the libpng failure text, never a crash.
TEST_F(LoadSplashPngTest, DamagedFilesGiveNoImage) {
  // 3 x 2 pixels of three bytes each make the 18 sample bytes.
  RawPicture picture{3, 2, "rgb", 8, std::vector<uint8_t>(18, 0x5A)};
  std::string good = dir_ / "good.png";
  ASSERT_EQ(testsupport::MakePng(picture, {}, "PNG24:" + good, dir_.path()), "");
  std::string bytes = testsupport::ReadFile(good);
  size_t image_data_end = EndOfImageData(bytes);
  // The signature and header chunk end at byte 33 and a data chunk adds at least 12, so a real
  // result is 45 or more. This catches the 0 that means no data chunk.
  ASSERT_GT(image_data_end, 40u);
  // These three fail at the signature. The loop below starts at a cut of 1 because the empty file
  // is already here, and stops short of image_data_end because a file cut exactly there still
  // loads.
  std::vector<std::string> damaged = {"", "not a png at all", std::string(100, '\0')};
  // The last four bytes of the data chunk are its checksum, checked once the rows are read.
  for (size_t cut = 1; cut < image_data_end; ++cut) damaged.push_back(bytes.substr(0, cut));
  std::string flipped = bytes;
  // XOR with a non-zero value is certain to change the byte, and the length stays the same, so
  // this case tests wrong content rather than missing bytes.
  flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x40);
  damaged.push_back(flipped);
  for (const std::string& content : damaged) {
    std::string path = dir_ / "damaged.png";
    ASSERT_TRUE(testsupport::WriteFile(path, content));
    unsigned width = 0, height = 0;
    std::string out;
    XImage* image = Load(path, &width, &height, &out);
    EXPECT_EQ(image, nullptr) << content.size() << " bytes";
    if (image != nullptr) XDestroyImage(image);
    // A search rather than an exact match: a file cut after its header can print its colour kind
    // and the byte order before the failure line.
    EXPECT_NE(out.find("[HttpDownloader] Failed to load PNG: " + path + "\n"), std::string::npos)
        << content.size() << " bytes: " << out;
  }
}

// A tiny file that claims a huge picture must not make the launcher allocate gigabytes.
TEST_F(LoadSplashPngTest, OversizedPictureIsRefusedBeforeDecoding) {
  std::string path = dir_ / "huge.png";
  // 5000 x 5000 is 25,000,000 pixels, above the limit of 16,777,216, while each side is well under
  // the width and height limits given to libpng. So it is the loader's own pixel count check that
  // must refuse it.
  testsupport::RunResult r =
      testsupport::RunProcess({testsupport::FindProgram("convert"), "-size", "5000x5000",
                               "xc:white", "-define", "png:color-type=0", "PNG:" + path});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  unsigned width = 1, height = 2;
  std::string out;
  EXPECT_EQ(Load(path, &width, &height, &out), nullptr);
  EXPECT_NE(out.find("[HttpDownloader] Failed to load PNG: " + path), std::string::npos) << out;
  // The check comes before the sizes are stored, so the caller's values remain although the header
  // was read.
  EXPECT_EQ(width, 1u);
  EXPECT_EQ(height, 2u);
}

TEST_F(LoadSplashPngTest, RgbaPrintsItsKindAndByteOrder) {
  // Half-transparent black blends to 127, or 0x7F, per channel; the opaque second pixel must come
  // through unchanged.
  RawPicture picture{2, 1, "rgba", 8, {0, 0, 0, 128, 0x12, 0x34, 0x56, 255}};
  std::string path = dir_ / "rgba.png";
  ASSERT_EQ(testsupport::MakePng(picture, {}, "PNG32:" + path, dir_.path()), "");
  unsigned width = 0, height = 0;
  std::string out;
  XImage* image = Load(path, &width, &height, &out);
  ASSERT_NE(image, nullptr) << out;
  // The byte order depends on the server, so it is taken from the image. LSBFirst is 0 in Xlib's
  // headers.
  EXPECT_EQ(out, "[HttpDownloader] RGB - ALPHA Image found\nByte order is " +
                     std::to_string(image->byte_order) + " (LSB=0)\n");
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 1u);
  EXPECT_EQ(image->format, ZPixmap);
  // The top byte is masked off because SplashImagePixel leaves it 0 at depth 24 and sets it to
  // 0xFF at depth 32. The expected colours need one of these two depths; 5-6-5 pixels would not
  // match.
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0x7F7F7Ful);
  EXPECT_EQ(XGetPixel(image, 1, 0) & 0xFFFFFF, 0x123456ul);
  // This also frees the pixel buffer that the loader allocated and attached to the image.
  XDestroyImage(image);
}

}  // namespace
}  // namespace splash

namespace {

class WriteSplashOverrideTest : public ::testing::Test {
 protected:
  // A null `bytes` stands for a missing image and is passed on as a null pointer with a count of
  // 0.
  std::string Run(const char* permission, const std::string* bytes, const std::string& path) {
    ::testing::internal::CaptureStdout();
    WriteSplashOverride(
        permission, bytes != nullptr ? reinterpret_cast<const uint8_t*>(bytes->data()) : nullptr,
        bytes != nullptr ? static_cast<int>(bytes->size()) : 0, path.c_str());
    return ::testing::internal::GetCapturedStdout();
  }
  testsupport::TempDir dir_{"splash-override"};
};

TEST_F(WriteSplashOverrideTest, WritesOnlyWithPermissionOneAndAnImage) {
  std::string path = dir_ / "nativesplash.png";
  std::string shipped = "the shipped image, longer than the dynamic one";
  std::string dynamic = "dynamic";
  // "11" and the empty string show that the whole permission string is compared, not just its
  // first character.
  struct Case {
    const char* permission;
    const std::string* bytes;
    bool replaced;
  } cases[] = {{nullptr, &dynamic, false}, {"0", &dynamic, false}, {"11", &dynamic, false},
               {"", &dynamic, false},      {"1", nullptr, false},  {"1", &dynamic, true}};
  for (const Case& c : cases) {
    // The file is reset for each case, so one replacement cannot hide a later case. The shipped
    // text is the longer one, so writing over it in place without truncating would leave a visible
    // tail.
    ASSERT_TRUE(testsupport::WriteFile(path, shipped));
    std::string out = Run(c.permission, c.bytes, path);
    EXPECT_EQ(testsupport::ReadFile(path), c.replaced ? dynamic : shipped)
        << (c.permission ? c.permission : "(none)");
    // The permission alone decides this line: "1" without an image logs it and still leaves the
    // file as it was.
    bool permitted = c.permission != nullptr && std::string(c.permission) == "1";
    EXPECT_EQ(
        out.find("[Extractor] Authorised to override the splash image.\n") != std::string::npos,
        permitted);
  }
  std::string out = Run("1", nullptr, path);
  EXPECT_NE(out.find("[Extractor] DynamicSplash is 0, size is 0\n"), std::string::npos) << out;
  out = Run("1", &dynamic, path);
  EXPECT_NE(out.find("[Extractor] DynamicSplash is 1, size is 7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Extractor] Overwriting splash image at " + path + "\n"), std::string::npos);
  // Nothing is left behind beside the target.
  EXPECT_EQ(testsupport::RunProcess({"/bin/ls", dir_.path()}).out, "nativesplash.png\n");
}

TEST_F(WriteSplashOverrideTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  std::string victim = dir_ / "victim";
  std::string path = dir_ / "nativesplash.png";
  ASSERT_TRUE(testsupport::WriteFile(victim, "precious"));
  // rename replaces the directory entry itself, here the link, and does not touch the file it
  // points to.
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  std::string dynamic = "dynamic image";
  Run("1", &dynamic, path);
  EXPECT_EQ(testsupport::ReadFile(victim), "precious");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a surviving link and report the regular
  // file behind it.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testsupport::ReadFile(path), dynamic);
}

TEST_F(WriteSplashOverrideTest, UnwritableFolderWritesNothing) {
  // The temporary file is created beside the target, so a missing folder already makes mkostemp
  // fail, before anything is written or renamed.
  std::string path = dir_ / "missing-folder/nativesplash.png";
  std::string dynamic = "dynamic";
  std::string out = Run("1", &dynamic, path);
  EXPECT_FALSE(testsupport::PathExists(path));
  // The match stops at the path because the system's error text follows it.
  EXPECT_NE(out.find("[Extractor] Unable to write splash image " + path), std::string::npos) << out;
}

}  // namespace
