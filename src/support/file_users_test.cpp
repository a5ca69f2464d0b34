/*
 * Runs the process scan against a forked child that really holds a file open, then checks the
 * message wording for lists of zero, one and three users.
 */
#include "support/file_users.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(FileUsers, NamesTheProcessesThatHoldTheFileOpen) {
  testsupport::TempDir dir;
  const std::string marker = dir.path() + "/TessarinInUse";
  const std::string other = dir.path() + "/other";
  ASSERT_TRUE(testsupport::WriteFile(marker, ""));
  ASSERT_TRUE(testsupport::WriteFile(other, ""));
  EXPECT_TRUE(ProcessesWithFileOpen(marker).empty());

  // The child writes its byte after open has returned, so the blocking read below keeps the parent
  // from scanning too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(marker.c_str(), O_RDONLY);
    (void)!write(ready[1], "x", 1);
    // Keeps the descriptor open until the parent's SIGKILL.
    pause();
    _exit(fd >= 0 ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // This process's own descriptors are not counted.
  int own = open(marker.c_str(), O_RDONLY);

  std::vector<FileUser> users = ProcessesWithFileOpen(marker);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].pid, holder);
  EXPECT_FALSE(users[0].name.empty());
  // An existing file nobody opened, in the same folder, shows that the inode is compared as well
  // as the device.
  EXPECT_TRUE(ProcessesWithFileOpen(other).empty());
  EXPECT_TRUE(ProcessesWithFileOpen(dir.path() + "/missing").empty());

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(own);
  close(ready[0]);
  close(ready[1]);
}

TEST(FileUsers, DescribesNoneOneAndMany) {
  EXPECT_EQ(DescribeFileUsers({}), "");
  EXPECT_EQ(DescribeFileUsers({{12, "java"}}), " by process 12 (java)");
  // An empty name leaves out the parentheses: plain "30".
  EXPECT_EQ(DescribeFileUsers({{12, "java"}, {30, ""}, {45, "sh"}}),
            " by processes 12 (java), 30 and 45 (sh)");
}

}  // namespace
