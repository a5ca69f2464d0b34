// Splash test fixtures: PNG files made by ImageMagick's convert from raw samples, and a reader for
// the PNG header so that a test can prove it got the colour type it means to test. Test code
// only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RawPicture {
  int width = 0;
  int height = 0;
  std::string format = "rgba";  // convert's raw input format: "rgba", "rgb" or "gray"
  int sample_bits = 8;          // 8, or 16 (samples most significant byte first)
  std::vector<uint8_t> samples;
};

// Writes `picture` as `output` (convert's output spec, such as "PNG32:/path/x.png"), with `options`
// (such as "-define png:color-type=0") placed before it. Empty on success, else the reason.
std::string MakePng(const RawPicture& picture, const std::vector<std::string>& options,
                    const std::string& output, const std::string& work_dir);

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA
  bool interlaced = false;
  bool has_transparency_chunk = false;
};
bool ReadPngHeader(const std::string& path, PngHeader* header);

// The full path of a program found on PATH, or empty.
std::string FindProgram(const std::string& name);

}  // namespace testsupport
