/*
 * Checks the encoder's output by decoding it again with liblzma, through both the LZMA_Alone
 * decoder and a raw decoder set to refuse an end marker. The remaining tests cover the count
 * against the declared size and the path from file to file.
 */
#include "lzma_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// Decodes a whole LZMA_Alone stream and leaves the final code in *last, since the bytes alone
// would not show whether the stream ended properly.
std::string Decode(const std::string& compressed, lzma_ret* last) {
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
  std::string out(1 << 16, '\0'), result;
  stream.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  stream.avail_in = compressed.size();
  // All input is supplied at once; each pass reuses the same 64 KiB buffer until the decoder
  // reports something other than LZMA_OK.
  do {
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    *last = lzma_code(&stream, LZMA_FINISH);
    result.append(out.data(), out.size() - stream.avail_out);
  } while (*last == LZMA_OK);
  lzma_end(&stream);
  return result;
}

TEST(LzmaAloneEncoder, HeaderCarriesTheFixedPropertiesAndTheExactSize) {
  std::string input(123456, '\0');
  // A pattern that repeats every 251 bytes and shifts by one every 977, so it compresses without
  // being constant.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 251 + i / 977);
  std::string compressed, error;
  ASSERT_TRUE(LzmaAloneEncodeMemory(input, &compressed, &error)) << error;
  ASSERT_GT(compressed.size(), kLzmaAloneHeaderBytes);
  // 123456 is 0x1E240, stored low byte first as 40 E2 01. The length is given because the literal
  // holds zero bytes.
  const std::string expected_header("\x5d\x00\x00\x80\x00\x40\xe2\x01\x00\x00\x00\x00\x00", 13);
  EXPECT_EQ(compressed.substr(0, 13), expected_header);  // 0x5D, 8 MiB, 123456
  lzma_ret last;
  // Compared inside EXPECT_TRUE so that a failure does not print the binary strings.
  EXPECT_TRUE(Decode(compressed, &last) == input);
  EXPECT_EQ(last, LZMA_STREAM_END);
}

// No end marker: the stream ends exactly where the declared size is reached, so a decoder that
// is told the size and refuses end markers takes it.
TEST(LzmaAloneEncoder, WritesNoEndMarker) {
  std::string input = "a short archive body";
  std::string compressed, error;
  ASSERT_TRUE(LzmaAloneEncodeMemory(input, &compressed, &error));
  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  // A raw decoder sees no header, so it has to be told the dictionary size and the uncompressed
  // size that the header would have supplied.
  options.dict_size = kLzmaAloneDictionaryBytes;
  options.ext_flags = 0;
  lzma_set_ext_size(options, input.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  ASSERT_EQ(lzma_raw_decoder(&stream, filters), LZMA_OK);
  // More room than the 20-byte input needs, so one decoder call can reach the end.
  std::string out(64, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(compressed.data()) + kLzmaAloneHeaderBytes;
  stream.avail_in = compressed.size() - kLzmaAloneHeaderBytes;
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);  // nothing left over: no marker behind the data
  EXPECT_EQ(out.substr(0, out.size() - stream.avail_out), input);
  lzma_end(&stream);
}

TEST(LzmaAloneEncoder, RefusesMoreOrFewerBytesThanDeclared) {
  std::string sink, error;
  auto append = [&sink](const uint8_t* b, size_t n) {
    sink.append(reinterpret_cast<const char*>(b), n);
    return true;
  };
  LzmaAloneEncoder more;
  ASSERT_TRUE(more.Start(3, append, &error));
  // 4 exceeds the 3 bytes still open, so Write refuses before anything is encoded.
  EXPECT_FALSE(more.Write("abcd", 4, &error));
  LzmaAloneEncoder fewer;
  ASSERT_TRUE(fewer.Start(3, append, &error));
  ASSERT_TRUE(fewer.Write("ab", 2, &error));
  // Two bytes are within the limit for Write; Finish is where 2 of 3 is noticed.
  EXPECT_FALSE(fewer.Finish(&error));
}

TEST(LzmaAloneEncoder, StreamsAFileLargerThanItsBuffers) {
  testsupport::TempDir dir("tessarin-lzma");
  // Three full 1 MiB reads and a last one of 5 bytes.
  std::string input(3 * 1048576 + 5, '\0');
  uint32_t x = 1;
  for (char& c : input) {
    // A fixed-seed generator gives the same bytes on each run. With 6 random bits per byte they
    // compress poorly, so the output too outgrows the encoder's 64 KiB buffer.
    x = x * 69069 + 1;
    c = static_cast<char>((x >> 24) & 0x3f);
  }
  ASSERT_TRUE(testsupport::WriteFile(dir / "in", input));
  std::string error;
  ASSERT_TRUE(LzmaAloneEncodeFile(dir / "in", dir / "out.lzma", &error, 1)) << error;
  lzma_ret last;
  EXPECT_TRUE(Decode(testsupport::ReadFile(dir / "out.lzma"), &last) == input);
  EXPECT_FALSE(LzmaAloneEncodeFile(dir / "missing", dir / "x.lzma", &error));
}

}  // namespace
