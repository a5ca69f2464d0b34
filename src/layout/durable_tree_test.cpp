#include "layout/durable_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/archive_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A FIFO without a writer would block an open for reading, and a link may lead anywhere: the walk
// must flush the files and folders and pass everything else by.
TEST(DurableTree, FlushesATreeWithLinksAndFifosWithoutFollowingOrWaiting) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "tree/a/b"));
  ASSERT_TRUE(WriteFile(dir / "tree/a/b/file", "data"));
  ASSERT_TRUE(WriteFile(dir / "tree/top", "top"));
  ASSERT_EQ(mkfifo((dir / "tree/a/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "outside-fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir / "outside-fifo").c_str(), (dir / "tree/link").c_str()), 0);
  ASSERT_EQ(symlink("/", (dir / "tree/root-link").c_str()), 0);

  testsupport::ChildResult child = testsupport::RunInChild(
      [&] {
        std::string error;
        if (!SyncTree((dir / "tree").c_str(), &error)) _exit(2);
        if (!SyncParentFolder((dir / "tree/top").c_str(), &error)) _exit(3);
      },
      20);
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 0) << child.output;
}

TEST(DurableTree, MissingFolderIsAnError) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(SyncTree((dir / "missing").c_str(), &error));
  EXPECT_NE(error.find(dir / "missing"), std::string::npos) << error;
  EXPECT_FALSE(SyncParentFolder((dir / "missing/child").c_str(), &error));
  EXPECT_TRUE(SyncParentFolder("relative-name", &error)) << error;  // its folder is "."
}

TEST(DurableTree, MoveFolderIntoPlaceReplacesTheTarget) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "temp/sub"));
  ASSERT_TRUE(WriteFile(dir / "temp/sub/new", "new"));
  ASSERT_TRUE(MakeDirs(dir / "final"));
  ASSERT_TRUE(WriteFile(dir / "final/old", "old"));
  MoveFolderIntoPlace((dir / "temp").c_str(), (dir / "final").c_str());
  EXPECT_FALSE(PathExists(dir / "temp"));
  EXPECT_FALSE(PathExists(dir / "final/old"));
  EXPECT_EQ(ReadFile(dir / "final/sub/new"), "new");
}

}  // namespace
