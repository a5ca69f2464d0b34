/*
 * Makes PNG files by handing raw samples to ImageMagick's convert, which FindProgram looks up, and
 * reads back what a PNG file says about itself. MakePng first writes the samples to a numbered
 * file in work_dir and leaves it there. ReadPngHeader needs no outside program.
 */
#include "support/splash_fixtures.h"

#include <unistd.h>

#include <cstdlib>

#include "support/test_support.h"

namespace testsupport {

std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // An empty entry is passed over: "/a::/b" tries /a and /b only.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string MakePng(const RawPicture& picture, const std::vector<std::string>& options,
                    const std::string& output, const std::string& work_dir) {
  std::string convert = FindProgram("convert");
  if (convert.empty()) return "ImageMagick's convert is not installed";
  static int counter = 0;
  std::string raw = work_dir + "/raw-" + std::to_string(++counter) + ".bin";
  if (!WriteFile(raw, std::string(picture.samples.begin(), picture.samples.end()))) {
    return "cannot write " + raw;
  }
  // Raw samples carry no header, so size, depth and byte order must stand before the input; a 2 x
  // 2 "rgba" picture of 8-bit samples takes 16 bytes. The options come after it and so act on the
  // output.
  std::vector<std::string> argv = {
      convert,
      "-size",
      std::to_string(picture.width) + "x" + std::to_string(picture.height),
      "-depth",
      std::to_string(picture.sample_bits),
      "-endian",
      "MSB",
      picture.format + ":" + raw};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(output);
  RunResult r = RunProcess(argv);
  if (r.exit_status != 0) return "convert failed: " + r.out + r.err;
  return "";
}

bool ReadPngHeader(const std::string& path, PngHeader* header) {
  std::string data = ReadFile(path);
  // Signature (8), IHDR length and type (8), then width, height, depth, colour type,
  // compression, filter, interlace.
  if (data.size() < 33 || data.compare(12, 4, "IHDR") != 0) return false;
  auto u32 = [&](size_t at) {
    // By way of uint8_t, since a plain char of 0x80 or more may be negative and would then set all
    // the higher bits.
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 8 |
           static_cast<uint8_t>(data[at + 3]);
  };
  header->width = u32(16);
  header->height = u32(20);
  header->bit_depth = static_cast<uint8_t>(data[24]);
  header->colour_type = static_cast<uint8_t>(data[25]);
  header->interlaced = data[28] != 0;
  header->has_transparency_chunk = false;
  // Walk the chunks rather than searching the bytes: "tRNS" could appear inside compressed data.
  size_t at = 8;
  while (at + 8 <= data.size()) {
    uint32_t length = u32(at);
    if (data.compare(at + 4, 4, "tRNS") == 0) header->has_transparency_chunk = true;
    if (length > data.size() - at - 12) break;
    // Length, type and CRC take 12 bytes besides the data: from IHDR at 8, with 13 bytes of data,
    // the walk goes to 33.
    at += 12 + length;
  }
  return true;
}

}  // namespace testsupport
