/*
 * Runs both decoders over small tables of inputs and also checks the hex decoder at the edge of
 * its buffer. The hex tests look at the bytes behind the result as well, so a missing NUL or a
 * write too far shows up.
 */
#include "tail/codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tail_fixtures.h"

namespace {

// Returns the whole buffer, not just the decoded part. It has four bytes more than the capacity
// passed on, all preset to 0xee, so a write past the capacity is visible.
std::string Hex(const char* text, int capacity, int* count) {
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 4, 0xee);
  *count = HexToBytes(out.data(), capacity, text);
  return std::string(out.begin(), out.end());
}

TEST(HexToBytes, DecodesPairsUntilTheFirstNonHexCharacter) {
  struct Case {
    const char* text;
    std::string bytes;  // decoded bytes and the NUL behind them
  } cases[] = {
      {"00ff7A", std::string("\x00\xff\x7a\x00", 4)},
      {"abc", std::string("\xab\x0c\x00", 3)},  // a final single digit is a byte of its own
      {"12zz34", std::string("\x12\x00", 2)},
      {"", std::string("\x00", 1)},
  };
  for (const Case& c : cases) {
    int count = 0;
    std::string out = Hex(c.text, 16, &count);
    // The expected bytes include the NUL, which the returned count leaves out.
    EXPECT_EQ(count, static_cast<int>(c.bytes.size()) - 1) << c.text;
    EXPECT_EQ(out.substr(0, c.bytes.size()), c.bytes) << c.text;
  }
}

TEST(HexToBytes, AKeyOf1100DigitsFitsItsCallersBufferAndNothingIsWrittenPastTheCapacity) {
  int count = 0;
  testing::internal::CaptureStdout();
  // The capacity is 552: 550 bytes, the NUL and one to spare.
  std::string key = Hex(tailtest::kTestPublicKeyHex, 1100 / 2 + 2, &count);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count, 550);
  EXPECT_EQ(key[550], '\0');

  testing::internal::CaptureStdout();
  // Capacity 3 holds two bytes and the NUL. At the third byte count + 2 is 4, so decoding stops
  // with the warning.
  std::string cut = Hex("0102030405", 3, &count);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "[Utils] ERROR - HexToBytes is writing too far!"),
            std::string::npos);
  EXPECT_EQ(count, 2);
  // Index 3 is the first byte past the capacity and must still be 0xee.
  EXPECT_EQ(cut.substr(0, 4), std::string("\x01\x02\x00\xee", 4));
}

TEST(Base64Decode, DecodesTheStandardAlphabetAndRefusesMisalignedText) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"", true, ""},
      {"TWFuTQ", false, ""},
      {"abc", false, ""},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a refusal has to set the count to 0 itself.
    int count = -1;
    uint8_t* out = Base64Decode(c.text, strlen(c.text), &count);
    EXPECT_EQ(out != nullptr, c.ok) << c.text;
    EXPECT_EQ(count, static_cast<int>(c.bytes.size())) << c.text;
    if (out != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), count), c.bytes) << c.text;
    }
    free(out);
  }
}

}  // namespace
