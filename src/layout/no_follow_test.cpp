#include "layout/no_follow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A folder is listed once per pass of a tree walk on one descriptor: the second listing must not
// start where the first ended (a copied descriptor shares the position), or the second pass of
// SyncTree flushes nothing.
TEST(NoFollow, ListingOneDescriptorTwiceGivesTheSameNames) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "a", "a"));
  ASSERT_TRUE(MakeDirs(dir / "b"));
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Sorted(ListFolderAt(fd)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Sorted(ListFolderAt(fd)), (std::vector<std::string>{"a", "b"}));
  close(fd);
}

TEST(NoFollow, RegularFilesAreListedWithoutEnteringOrCountingLinks) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "tree/bin/sub"));
  ASSERT_TRUE(MakeDirs(dir / "outside"));
  ASSERT_TRUE(WriteFile(dir / "tree/bin/tool", "tool"));
  ASSERT_TRUE(WriteFile(dir / "outside/file", "file"));
  ASSERT_EQ(symlink((dir / "outside/file").c_str(), (dir / "tree/bin/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/linked").c_str()), 0);
  EXPECT_EQ(RegularFilesNoFollow((dir / "tree").c_str(), "bin"),
            (std::vector<std::string>{"tool"}));
  EXPECT_TRUE(RegularFilesNoFollow((dir / "tree").c_str(), "linked").empty());
  EXPECT_TRUE(RegularFilesNoFollow((dir / "tree").c_str(), "missing").empty());
  EXPECT_TRUE(MakeExecutableNoFollow((dir / "tree").c_str(), "bin/tool"));
  EXPECT_FALSE(MakeExecutableNoFollow((dir / "tree").c_str(), "bin/link"));
  EXPECT_FALSE(MakeExecutableNoFollow((dir / "tree").c_str(), "linked/file"));
}

}  // namespace
