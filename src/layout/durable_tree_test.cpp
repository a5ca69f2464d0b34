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

// Stands in for a component's own test of completeness: a folder holding "marker".
bool HoldsMarker(const char* folder) { return PathExists(std::string(folder) + "/marker"); }

// Another start may be running from a folder that carries the final name: it is never deleted or
// replaced, whatever the new copy holds.
TEST(PlaceComponentFolder, MovesOntoAFreeNameAndNeverReplacesAnExistingFolder) {
  struct Case {
    const char* name;
    bool temp_complete;
    const char* existing;  // nullptr: no final folder; "": empty folder; else a file in it
    bool with_check;
    Placement placement;
    const char* final_file;  // the file the final folder holds afterwards
  };
  const Case cases[] = {
      {"free name", true, nullptr, true, Placement::kMoved, "new"},
      {"free name, no check", true, nullptr, false, Placement::kMoved, "new"},
      {"intact folder there", true, "marker", true, Placement::kKeptExisting, "marker"},
      {"folder there, no check", true, "old", false, Placement::kKeptExisting, "old"},
      {"broken folder there", true, "old", true, Placement::kFailed, "old"},
      {"empty folder there", true, "", true, Placement::kFailed, nullptr},
      {"incomplete new copy", false, nullptr, true, Placement::kFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / "temp/sub"));
    ASSERT_TRUE(WriteFile(dir / "temp/new", "new"));
    if (c.temp_complete) {
      ASSERT_TRUE(WriteFile(dir / "temp/marker", "marker"));
    }
    if (c.existing != nullptr) {
      ASSERT_TRUE(MakeDirs(dir / "final"));
      if (c.existing[0] != '\0') {
        ASSERT_TRUE(WriteFile(dir / ("final/" + std::string(c.existing)), c.existing));
      }
    }
    std::string error;
    Placement placement = PlaceComponentFolder((dir / "temp").c_str(), (dir / "final").c_str(),
                                               c.with_check ? HoldsMarker : nullptr, &error);
    EXPECT_EQ(placement, c.placement) << error;
    EXPECT_EQ(placement == Placement::kFailed, !error.empty()) << error;
    // The new copy is gone once moved or discarded, and left to the caller after a failure.
    EXPECT_EQ(PathExists(dir / "temp"), placement == Placement::kFailed);
    if (c.final_file != nullptr) {
      EXPECT_EQ(ReadFile(dir / ("final/" + std::string(c.final_file))), c.final_file);
    }
    if (c.existing == nullptr && placement == Placement::kFailed) {
      EXPECT_FALSE(PathExists(dir / "final"));
    }
  }
}

}  // namespace
