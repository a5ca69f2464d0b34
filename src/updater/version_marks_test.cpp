/*
 * Feeds GoodVersions one record that mixes good lines with other events, malformed versions and an
 * unfinished last line.
 */
#include "updater/version_marks.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionMarks, OnlyCompleteGoodLinesCount) {
  std::string record =
      "good 3 1765843200000 started\n"
      "bad 4 1765843200001 main threw\n"
      "clear 4 1765843200002 repair\n"
      "good 2 1765843200003\n"
      "good x 1\n"
      "good -1 1\n"
      "good 99999999999 1\n"
      "good\n"
      "goodness 8 1\n"
      "good 5 176584320";  // still being appended
  // Version 2 counts without a note; "goodness" fails on the missing space.
  EXPECT_EQ(GoodVersions(record), (std::set<int32_t>{2, 3}));
  EXPECT_TRUE(GoodVersions("").empty());
}

}  // namespace
