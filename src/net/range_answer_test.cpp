/*
 * Feeds literal header texts, validators and ready-made ranges to the reader, the chooser and the
 * judge of ranged answers, and compares the results with tables. No server or file takes part. The
 * ranges to be judged are built by hand instead of being parsed, so the verdict test does not
 * depend on the reader, and the tests share no state.
 */
#include "net/range_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The accepted rows sit on the edges of the checks. In 0-0/1 the last byte 0 is just below the
// total 1. A total of 18446744073709551615 is the largest that TakeNumber takes: before the final
// 5 its value equals the limit (max - 5) / 10, while a final 6 lowers that limit by one and is
// refused.
TEST(ContentRange, ReadsTheFormsServersSendAndNothingElse) {
  struct Case {
    const char* value;
    bool unsatisfied;
    uint64_t first, last;
    bool total_known;
    uint64_t total;
  } cases[] = {
      {"bytes 100-199/200", false, 100, 199, true, 200},
      {"  bytes 0-0/1\r\n", false, 0, 0, true, 1},
      {"BYTES 5-9/*", false, 5, 9, false, 0},
      {"bytes */4096", true, 0, 0, true, 4096},
      {"bytes 0-18446744073709551614/18446744073709551615", false, 0,
       18446744073709551614ull, true, 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ContentRange range;
    ASSERT_TRUE(ParseContentRange(c.value, &range));
    EXPECT_EQ(range.unsatisfied, c.unsatisfied);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
    EXPECT_EQ(range.total_known, c.total_known);
    // A "*" total leaves 0 here, so total_known has to be read first to tell an unknown size from
    // a number.
    EXPECT_EQ(range.total, c.total);
  }
  // Refused: another unit, missing or extra parts, signs, a range that cannot be.
  for (const char* value : {
           "",
           "bytes",
           "bytes ",
           "items 0-1/2",
           "bytes=0-1/2",
           "bytes  0-1/2",
           "bytes 0-1",
           "bytes 0-/2",
           "bytes -1/2",
           "bytes +0-1/2",
           "bytes 0-1/2 extra",
           "bytes 0-1/2/3",
           "bytes 5-4/10",  // last before first
           "bytes 0-10/10",  // last beyond the total
           "bytes */*",
           "bytes 0-1/18446744073709551616",  // beyond 64 bits
           "bytes 99999999999999999999-1/2",
       }) {
    SCOPED_TRACE(value);
    ContentRange range;
    range.first = 77;  // a refusal leaves nothing of a half-read value behind
    EXPECT_FALSE(ParseContentRange(value, &range));
    // The reader resets *range on entry and copies its local result out only after the last check,
    // so even "bytes 0-1/2/3", refused for its leftover "/3", gives 0 and not 77.
    EXPECT_EQ(range.first, 0u);
  }
}

TEST(IfRange, StrongEtagElseLastModifiedNeverAWeakOne) {
  const std::string date = "Tue, 16 Dec 2025 00:00:00 GMT";
  EXPECT_EQ(IfRangeValidator("\"65f-1a2b\"", date), "\"65f-1a2b\"");
  EXPECT_EQ(IfRangeValidator("W/\"65f-1a2b\"", date), date);
  EXPECT_EQ(IfRangeValidator("W/\"65f-1a2b\"", ""), "");
  EXPECT_EQ(IfRangeValidator("unquoted", date), date);
  // A lone quote is both the first and the last character; the length check of at least 2 is what
  // refuses it.
  EXPECT_EQ(IfRangeValidator("\"", date), date);
  EXPECT_EQ(IfRangeValidator("", ""), "");
  // Nothing that would end the header line it is sent in.
  EXPECT_EQ(IfRangeValidator("\"a\r\nX: y\"", date), date);
  EXPECT_EQ(IfRangeValidator("", "Tue\r\nX: y"), "");
}

TEST(RangeAnswer, OnlyTheRestOfTheSameFileIsAppended) {
  ContentRange rest{false, 400, 999, true, 1000};
  ContentRange unknown_total{false, 400, 999, false, 0};
  ContentRange earlier{false, 300, 999, true, 1000};
  ContentRange later{false, 500, 999, true, 1000};
  ContentRange other_total{false, 400, 1199, true, 1200};
  ContentRange whole_held{true, 0, 0, true, 400};
  ContentRange shorter{true, 0, 0, true, 300};
  struct Case {
    const char* what;
    long status;
    const ContentRange* range;
    // 0 stands for a size the caller does not know, which switches the comparison of totals off.
    uint64_t known_total;
    RangeVerdict verdict;
  } cases[] = {
      {"the rest", 206, &rest, 1000, RangeVerdict::kAppend},
      {"the rest, total not known before", 206, &rest, 0, RangeVerdict::kAppend},
      {"the rest of a file of unknown size", 206, &unknown_total, 0, RangeVerdict::kAppend},
      {"no total where one is expected", 206, &unknown_total, 1000, RangeVerdict::kUnusable},
      {"from an earlier byte", 206, &earlier, 1000, RangeVerdict::kUnusable},
      {"from a later byte", 206, &later, 1000, RangeVerdict::kUnusable},
      {"of another total", 206, &other_total, 1000, RangeVerdict::kUnusable},
      {"206 without a readable range", 206, nullptr, 1000, RangeVerdict::kUnusable},
      {"206 with the unsatisfied form", 206, &whole_held, 1000, RangeVerdict::kUnusable},
      {"the whole file", 200, nullptr, 1000, RangeVerdict::kWholeFile},
      {"nothing missing", 416, &whole_held, 0, RangeVerdict::kComplete},
      {"nothing missing of the expected size", 416, &whole_held, 400, RangeVerdict::kComplete},
      {"416 but the expected file is larger", 416, &whole_held, 1000, RangeVerdict::kUnusable},
      {"416 of a shorter file", 416, &shorter, 0, RangeVerdict::kUnusable},
      {"416 without a range", 416, nullptr, 0, RangeVerdict::kUnusable},
      {"an error page", 404, nullptr, 1000, RangeVerdict::kUnusable},
      {"not modified", 304, nullptr, 1000, RangeVerdict::kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row holds 400 bytes. A body from 400 follows on, one from 300 would repeat 100 bytes,
    // and one from 500 would leave a gap of 100.
    EXPECT_EQ(JudgeRangeAnswer(c.status, c.range, 400, c.known_total), c.verdict);
  }
}

}  // namespace
