#include "layout/log_pruning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

void SetChanged(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The newest of each kind stay, by when they were last written (not by name: names carry local
// time, which differs between users and jumps with the clocks); other files and other kinds are
// left, and a link is removed as a link.
TEST(LogPruning, KeepsTheNewestOfTheKindAndTouchesNothingElse) {
  TempDir dir;
  const std::string logs = dir / "logs";
  ASSERT_TRUE(MakeDirs(logs));
  const std::string victim = dir / "victim.log";
  ASSERT_TRUE(WriteFile(victim, "not a log of ours"));
  for (int i = 0; i < 5; ++i) {
    // Names in the opposite order of their times.
    const std::string path = logs + "/Wrapper-" + std::to_string(9 - i) + ".log";
    ASSERT_TRUE(WriteFile(path, "run"));
    SetChanged(path, 1000 + i);
  }
  ASSERT_EQ(symlink(victim.c_str(), (logs + "/Wrapper-0.log").c_str()), 0);
  SetChanged(logs + "/Wrapper-0.log", 10);
  for (const char* other : {"Updater-1.log", "Wrapper-notes.txt", "readme"}) {
    ASSERT_TRUE(WriteFile(logs + "/" + other, "x"));
    SetChanged(logs + "/" + other, 1);
  }

  EXPECT_EQ(PruneLogFiles(logs, "Wrapper-", 3), 3);
  EXPECT_EQ(offlinetest::ListNames(logs),
            (std::vector<std::string>{"Updater-1.log", "Wrapper-5.log", "Wrapper-6.log",
                                      "Wrapper-7.log", "Wrapper-notes.txt", "readme"}));
  EXPECT_TRUE(PathExists(victim));
  EXPECT_EQ(PruneLogFiles(logs, "Wrapper-", 3), 0);
  EXPECT_EQ(PruneLogFiles(dir / "missing", "Wrapper-", 3), 0);
}

}  // namespace
