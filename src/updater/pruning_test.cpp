/*
 * Checks how old version folders are chosen, listed and removed. The choice is tested on entries
 * made in memory; the other two tests build real folders in a temporary master folder. Version
 * numbers are compared in sorted order, because the listing promises none. The removal test holds
 * a shared lock itself in place of a running program, then releases it and prunes a second time.
 */
#include "updater/pruning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/offline_fixtures.h"
#include "support/test_support.h"
#include "layout/in_use_lock.h"

namespace {

using testsupport::PathExists;

// Duplicates are kept, so a folder returned twice would fail the comparison.
std::vector<int32_t> Versions(std::vector<VersionFolderEntry> folders) {
  std::vector<int32_t> versions;
  for (const auto& f : folders) versions.push_back(f.version);
  std::sort(versions.begin(), versions.end());
  return versions;
}

// Entries of one made-up component, in the order given; nothing is created on disk.
std::vector<VersionFolderEntry> Folders(std::initializer_list<int32_t> versions) {
  std::vector<VersionFolderEntry> folders;
  for (int32_t v : versions)
    folders.push_back({"Tessarin-A-" + std::to_string(v) + "-complete", v});
  return folders;
}

TEST(Pruning, OlderThanTheNewestGoExceptTheLastKnownGoodOne) {
  struct Case {
    const char* name;
    std::vector<VersionFolderEntry> folders;
    std::set<int32_t> good;
    bool keep_fallback;
    // Versions expected to go, in ascending order to match what Versions() returns. With good
    // versions {1, 2, 9} and folders 1 to 4, version 9 has no folder, so 2 is the one kept and 1
    // and 3 go. When the good version is itself the newest, no older one is needed, even with
    // keep_fallback set.
    std::vector<int32_t> removed;
  } cases[] = {
      {"nothing installed", {}, {}, true, {}},
      {"only the newest", Folders({5}), {}, true, {}},
      {"good version kept", Folders({1, 2, 3, 4}), {2}, true, {1, 3}},
      {"highest good one kept", Folders({1, 2, 3, 4}), {1, 2, 9}, true, {1, 3}},
      {"newest is the good one", Folders({1, 2, 3}), {3}, true, {1, 2}},
      {"no record: the one before the newest", Folders({1, 2, 3}), {}, true, {1}},
      {"no fallback for other components", Folders({1, 2, 3}), {}, false, {1, 2}},
      {"two of the newest stay", Folders({3, 3, 1}), {}, false, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Versions(PruneCandidates(c.folders, c.good, c.keep_fallback)), c.removed);
  }
}

TEST(Pruning, ListsOnlyExactVersionFoldersThatAreFolders) {
  testsupport::TempDir master("tessarin-prune");
  // Only the first two names fit. The others have a "-" in the version, lack the ending, belong to
  // a component whose name merely begins with "App", or are a temporary folder.
  for (const char* name :
       {"Tessarin-App-1-complete", "Tessarin-App-2-complete", "Tessarin-App-3-x-complete",
        "Tessarin-App-4", "Tessarin-Apps-5-complete", "TessarinTemp-6-7-app"}) {
    ASSERT_TRUE(testsupport::MakeDirs(master / name));
  }
  ASSERT_TRUE(testsupport::WriteFile(master / "Tessarin-App-8-complete", "a file"));
  // Both 8 and 9 have a fitting name. The link even leads to a real version folder, so only a
  // check of the entry itself can leave it out.
  ASSERT_EQ(symlink("Tessarin-App-1-complete", (master / "Tessarin-App-9-complete").c_str()), 0);
  EXPECT_EQ(Versions(ListVersionFolders(master.path(), "App")), (std::vector<int32_t>{1, 2}));
}

// A folder in use (its shared lock held, as a running start holds it) and a folder without the
// marker (installed before markers existed) stay; the others go, by a rename out of every
// version search first.
TEST(Pruning, FoldersInUseOrWithoutMarkerSurvive) {
  testsupport::TempDir master("tessarin-prune");
  for (int v = 1; v <= 5; ++v) {
    std::string folder = master / ("Tessarin-App-" + std::to_string(v) + "-complete");
    ASSERT_TRUE(testsupport::MakeDirs(folder + "/lib"));
    ASSERT_TRUE(testsupport::WriteFile(folder + "/lib/app.jar", "jar"));
    std::string error;
    if (v != 2) {
      ASSERT_TRUE(CreateInUseMarker(folder.c_str(), &error)) << error;
    }
  }
  InUseLock running;
  std::string error;
  ASSERT_TRUE(running.LockShared((master / "Tessarin-App-3-complete").c_str(), &error)) << error;

  // Version 5 is the newest, 2 has no marker and 3 is locked, so 1 and 4 are the two that go. With
  // no good versions and no fallback, only the marker and the lock can protect an older folder
  // here.
  EXPECT_EQ(PruneComponent(master.path(), "App", {}, false), 2);
  EXPECT_FALSE(PathExists(master / "Tessarin-App-1-complete"));
  EXPECT_TRUE(PathExists(master / "Tessarin-App-2-complete"));
  EXPECT_TRUE(PathExists(master / "Tessarin-App-3-complete"));
  EXPECT_FALSE(PathExists(master / "Tessarin-App-4-complete"));
  EXPECT_TRUE(PathExists(master / "Tessarin-App-5-complete"));

  // Once released, 3 is an ordinary old version and goes at the next run, while 2 still has no
  // marker and stays.
  running.Release();
  EXPECT_EQ(PruneComponent(master.path(), "App", {}, false), 1);
  EXPECT_FALSE(PathExists(master / "Tessarin-App-3-complete"));
  // Nothing half-removed is left under another name.
  EXPECT_EQ(offlinetest::ListNames(master.path()),
            (std::vector<std::string>{"Tessarin-App-2-complete", "Tessarin-App-5-complete"}));
}

}  // namespace
