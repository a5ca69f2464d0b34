#include "support/own_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/record_lock.h"
#include "support/test_support.h"
#include "support/unique_fd.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OwnLockFile, IsCreatedPrivateAndAnOlderWideOneIsNarrowed) {
  TempDir dir;
  const std::string fresh = dir.path() + "/fresh.lock";
  UniqueFd made(OpenOwnLockFile(fresh, nullptr));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(ModeOf(fresh), 0600u);

  const std::string old = dir.path() + "/old.lock";
  ASSERT_TRUE(WriteFile(old, "123\n", 0644));
  std::string error;
  UniqueFd opened(OpenOwnLockFile(old, &error));
  ASSERT_TRUE(opened.ok()) << error;
  EXPECT_EQ(ModeOf(old), 0600u);
  EXPECT_EQ(TryLockWholeFile(opened.get(), F_WRLCK), 0);
}

// Whatever stands under the name that is not this user's own regular file is refused with a
// message naming it, and left as it was.
TEST(OwnLockFile, RefusesLinksOtherFilesAndOtherUsersFiles) {
  TempDir dir;
  const std::string target = dir.path() + "/target";
  ASSERT_TRUE(WriteFile(target, "", 0644));
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;
    const char* says;
  };
  const Case cases[] = {
      {"link to a file", [&](const std::string& p) { return symlink(target.c_str(), p.c_str()) == 0; },
       "symbolic link"},
      {"dangling link",
       [&](const std::string& p) { return symlink((dir.path() + "/nowhere").c_str(), p.c_str()) == 0; },
       "symbolic link"},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, ""},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "not a regular file"},
      {"another user's file",
       [](const std::string& p) {
         // Root makes it for user 1; an ordinary user running this test cannot, and skips.
         return WriteFile(p, "", 0600) && chown(p.c_str(), 1, 1) == 0;
       },
       "belongs to user 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    if (!c.plant(path)) {
      printf("%s: cannot be made here; case skipped\n", c.name);
      continue;
    }
    std::string error;
    EXPECT_EQ(OpenOwnLockFile(path, &error), -1);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_EQ(ModeOf(target), 0644u);
}

// Root may work on a user's own install: a lock file of the folder's owner is that user's to hold
// anyway. Another user's file in that folder is still refused.
TEST(OwnLockFile, RootTakesTheLockFileOfTheFoldersOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), 1, 1), 0);
  const std::string owners = dir.path() + "/install.lock";
  ASSERT_TRUE(WriteFile(owners, "", 0644));
  ASSERT_EQ(chown(owners.c_str(), 1, 1), 0);
  std::string error;
  UniqueFd opened(OpenOwnLockFile(owners, &error));
  EXPECT_TRUE(opened.ok()) << error;
  EXPECT_EQ(ModeOf(owners), 0644u);  // not root's to change

  const std::string strangers = dir.path() + "/updater.lock";
  ASSERT_TRUE(WriteFile(strangers, "", 0600));
  ASSERT_EQ(chown(strangers.c_str(), 2, 2), 0);
  EXPECT_EQ(OpenOwnLockFile(strangers, &error), -1);
  EXPECT_NE(error.find("belongs to user 2"), std::string::npos) << error;
}

// The point of it all: another user cannot even open the lock, so cannot hold a lock against us.
TEST(OwnLockFile, AnotherUserCannotOpenItToHoldALock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.path() + "/install.lock";
  UniqueFd mine(OpenOwnLockFile(path, nullptr));
  ASSERT_TRUE(mine.ok());
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY) < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
