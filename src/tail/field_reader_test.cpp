#include "tail/field_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tail/ring_buffer.h"

namespace {

using namespace std::string_literals;

// A closed stream holding bytes: reads drain it, then meet the end of the stream.
RingBuffer* StreamOf(const std::string& bytes) {
  RingBuffer* b = RingBuffer_create(3, 204800);
  RingBuffer_write(b, bytes.data(), static_cast<int32_t>(bytes.size()));
  RingBuffer_close(b);
  return b;
}

TEST(ReadField, ReadsFieldsUpToTheirMaximumAndReportsWhyOneIsMissing) {
  const std::string longest_text(1023, 't');
  const std::string longest_value(199999, 'v');
  RingBuffer* s = StreamOf("ab\0"s + longest_text + '\0' + longest_value + '\0' + "toolong\0"s +
                           "tail");
  PendingFields pending;
  FieldStatus status;

  char* f = ReadField(s, "A", 8, &pending, &status);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(status, FieldStatus::kOk);
  EXPECT_EQ(std::string(f, 8), "ab\0\0\0\0\0\0"s);  // zero-filled to its maximum
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].length, 3);  // NUL included

  f = ReadField(s, "Text", 1024, nullptr, &status);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, longest_text);
  free(f);
  f = ReadField(s, "Param Value", 200000, nullptr, &status);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, longest_value);
  free(f);

  // Longer than its maximum: refused and left unread, never cut.
  EXPECT_EQ(ReadField(s, "Short", 4, nullptr, &status), nullptr);
  EXPECT_EQ(status, FieldStatus::kTooLong);
  f = ReadField(s, "Short", 8, nullptr, &status);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f, "toolong");
  free(f);

  // An unterminated remainder at the end of the stream is an absent field.
  EXPECT_EQ(ReadField(s, "Last", 1024, nullptr, &status), nullptr);
  EXPECT_EQ(status, FieldStatus::kEndOfStream);
  ClearPendingFields(&pending);
}

TEST(ReadNumberField, ConvertsLikeTheFormatSays) {
  struct Case {
    std::string text;
    long expected;
  } cases[] = {{"42", 42},     {"  -7x", -7},  {"+12", 12},           {"abc", 0},
               {"", 0},        {"007", 7},     {std::string(38, '9'), LONG_MAX}};
  for (const Case& c : cases) {
    RingBuffer* s = StreamOf(c.text + '\0');
    EXPECT_EQ(ReadNumberField(s, "N"), c.expected) << c.text;
    FieldStatus status;
    EXPECT_EQ(ReadNumberField(s, "N", nullptr, &status), -1) << "absent after " << c.text;
    EXPECT_EQ(status, FieldStatus::kEndOfStream);
  }
}

// Byte counts keep values past the signed 32-bit range, so that callers can refuse them even where
// long has 32 bits and would saturate them at the largest valid count.
TEST(ReadLengthField, KeepsCountsBeyondThirtyTwoBits) {
  struct Case {
    std::string text;
    int64_t expected;
  } cases[] = {{"2147483647", INT32_MAX},
               {"2147483648", int64_t{INT32_MAX} + 1},
               {"4294967297", (int64_t{1} << 32) + 1},
               {"-1", -1},
               {" 12x", 12},
               {std::string(38, '9'), INT64_MAX}};
  for (const Case& c : cases) {
    RingBuffer* s = StreamOf(c.text + '\0');
    EXPECT_EQ(ReadLengthField(s, "Length"), c.expected) << c.text;
    FieldStatus status;
    EXPECT_EQ(ReadLengthField(s, "Length", nullptr, &status), -1) << "absent after " << c.text;
    EXPECT_EQ(status, FieldStatus::kEndOfStream);
  }
}

TEST(ReadFileString, CutsOverlongFieldsWithTheWarningAndLeavesTheRest) {
  FILE* f = tmpfile();
  std::string content = std::string(38, '1') + '\0' + std::string(39, '2') + '\0' + "x\0"s;
  fwrite(content.data(), 1, content.size(), f);
  rewind(f);

  char* whole = ReadFileString(f, "N", 40);
  EXPECT_EQ(whole, std::string(38, '1'));
  free(whole);

  testing::internal::CaptureStdout();
  char* cut = ReadFileString(f, "N", 40);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cut, std::string(39, '2'));
  free(cut);
  EXPECT_EQ(out, "***WARNING - STRING TOO LONG FOR ALLOC 39>40! (READSTRING) [" +
                     std::string(39, '2') + "]\n");
  // The cut field's NUL was left unread: the next field reads empty.
  EXPECT_EQ(ReadFileNumber(f, "N"), 0);
  char* next = ReadFileString(f, "T", 1024);
  EXPECT_STREQ(next, "x");
  free(next);
  // At the end of the file: an empty text, never none.
  char* end = ReadFileString(f, "T", 1024);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end, "");
  free(end);
  fclose(f);
}

}  // namespace
