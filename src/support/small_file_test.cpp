/*
 * Checks the reader against a regular file, a link, a FIFO and a missing name, then checks that a
 * replacement leaves only the new content in the folder.
 */
#include "support/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace {

TEST(SmallFile, ReadsRegularFilesWithinTheLimitOnly) {
  testsupport::TempDir dir("tessarin-small");
  ASSERT_TRUE(testsupport::WriteFile(dir / "f", "12345"));
  // The link leads to a readable five-byte file, so its case fails only because it is a link.
  ASSERT_EQ(symlink("f", (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    size_t limit;
    SmallFileRead result;
    std::string bytes;
  } cases[] = {
      {"f", 5, SmallFileRead::kOk, "12345"},    {"f", 4, SmallFileRead::kFailed, ""},
      {"link", 9, SmallFileRead::kFailed, ""},  {"fifo", 9, SmallFileRead::kFailed, ""},
      {"none", 9, SmallFileRead::kMissing, ""}, {"", 9, SmallFileRead::kFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes, error;
    EXPECT_EQ(ReadSmallFile(dir / c.name, c.limit, &bytes, &error), c.result);
    EXPECT_EQ(bytes, c.bytes);
    // A missing file is not an error here: the message stays empty for kMissing as for kOk.
    EXPECT_EQ(error.empty(), c.result != SmallFileRead::kFailed) << error;
  }
}

TEST(SmallFile, ReplacedWholeAndNothingLeftBeside) {
  testsupport::TempDir dir("tessarin-small");
  std::string error;
  ASSERT_TRUE(ReplaceSmallFile(dir / "record", "one", &error)) << error;
  ASSERT_TRUE(ReplaceSmallFile(dir / "record", "two", &error)) << error;
  EXPECT_EQ(testsupport::ReadFile(dir / "record"), "two");
  EXPECT_EQ(offlinetest::ListNames(dir.path()), std::vector<std::string>{"record"});
  // The parent folder does not exist, so creating the temporary file already fails.
  EXPECT_FALSE(ReplaceSmallFile(dir / "missing/record", "x", &error));
  EXPECT_NE(error, "");
}

}  // namespace
