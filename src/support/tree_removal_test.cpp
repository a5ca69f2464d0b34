#include "support/tree_removal.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/paths.h"
#include "support/support_test_helpers.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// A folder that nothing may touch: files and a sub-folder.
void MakeVictim(const std::string& victim) {
  ASSERT_TRUE(MakeDirs(victim + "/sub"));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(WriteFile(victim + "/file" + std::to_string(i), "precious"));
  }
  ASSERT_TRUE(WriteFile(victim + "/sub/inner", "precious"));
}

void ExpectVictimIntact(const std::string& victim) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(ReadFile(victim + "/file" + std::to_string(i)), "precious") << i;
  }
  ASSERT_EQ(ReadFile(victim + "/sub/inner"), "precious");
}

// A folder with many entries, so that the walk spends time inside it, named like the victim's:
// a walk that follows the link finds them there.
void MakeBusyFolder(const std::string& folder) {
  ASSERT_TRUE(MakeDirs(folder + "/sub"));
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(WriteFile(folder + "/file" + std::to_string(i), "x"));
  }
  ASSERT_TRUE(WriteFile(folder + "/sub/inner", "x"));
}

// While a removal runs, another thread keeps putting a link to the victim (a folder, then one of
// its files) where a folder of the tree was, and the folder back again: the removal must delete
// the link or the folder, never anything behind the link.
TEST(TreeRemoval, AFolderSwappedForALinkDuringTheWalkNeverLeadsOutOfTheTree) {
  TempDir dir;
  const std::string victim = dir / "victim";
  MakeVictim(victim);
  for (int round = 0; round < 60; ++round) {
    const std::string tree = dir / ("tree" + std::to_string(round));
    const std::string swapped = tree + "/unrestricted/a/b";
    MakeBusyFolder(swapped);
    ASSERT_TRUE(MakeDirs(tree + "/unrestricted/z"));
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
      const std::string away = tree + "/unrestricted/a/away";
      const std::string target = round % 2 == 0 ? victim : victim + "/file0";
      while (!stop.load()) {
        if (rename(swapped.c_str(), away.c_str()) != 0) continue;
        symlink(target.c_str(), swapped.c_str());
        sched_yield();
        unlink(swapped.c_str());
        rename(away.c_str(), swapped.c_str());
      }
    });
    StdoutCapture out;
    DeleteFolder(tree.c_str());  // the walk every removal goes through
    stop = true;
    attacker.join();
    out.Text();
    ExpectVictimIntact(victim);
    // What the swapping kept from going is removed once it stops.
    StdoutCapture quiet;
    if (PathExists(tree)) {
      EXPECT_EQ(RemoveTree(tree.c_str()), TreeRemoval::kRemoved);
    }
    EXPECT_FALSE(PathExists(tree));
  }
}

TEST(TreeRemoval, WhatEachKindOfTreeLeaves) {
  TempDir dir;
  StdoutCapture out;

  // A link as the top folder is not entered (DeleteFolder removes it as a link).
  const std::string victim = dir / "victim";
  MakeVictim(victim);
  ASSERT_EQ(symlink(victim.c_str(), (dir / "top-link").c_str()), 0);
  EXPECT_EQ(RemoveTree((dir / "top-link").c_str()), TreeRemoval::kCannotOpen);
  EXPECT_EQ(RemoveTree((dir / "victim/file0").c_str()), TreeRemoval::kCannotOpen);
  EXPECT_EQ(RemoveTree((dir / "missing").c_str()), TreeRemoval::kCannotOpen);

  // Links, FIFOs and hidden entries inside go as entries of their own.
  const std::string tree = dir / "tree";
  ASSERT_TRUE(MakeDirs(tree + "/.hidden/a"));
  ASSERT_EQ(symlink(victim.c_str(), (tree + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink((victim + "/file1").c_str(), (tree + "/.hidden/a/to-file").c_str()), 0);
  ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(RemoveTree(tree.c_str()), TreeRemoval::kRemoved);
  EXPECT_FALSE(PathExists(tree));
  ExpectVictimIntact(victim);

  // A tree deeper than the folders held open at once is removed whole, in passes.
  const int saved_depth = g_tree_removal_open_depth;
  g_tree_removal_open_depth = 3;
  std::string deep = dir / "deep";
  std::string path = deep;
  for (int level = 0; level < 40; ++level) path += "/d";
  ASSERT_TRUE(MakeDirs(path));
  ASSERT_TRUE(WriteFile(path + "/bottom", "x"));
  EXPECT_EQ(RemoveTree(deep.c_str()), TreeRemoval::kRemoved);
  g_tree_removal_open_depth = saved_depth;
  EXPECT_FALSE(PathExists(deep));
}

// Another file system mounted inside the tree is not entered: its files stay, and so does the
// folder it is mounted on.
TEST(TreeRemoval, NeverEntersAnotherFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  const std::string tree = dir / "tree";
  ASSERT_TRUE(MakeDirs(tree + "/mounted"));
  ASSERT_TRUE(WriteFile(tree + "/plain", "x"));
  // In a child with a mount namespace of its own, so that the mount ends with it.
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tessarin-test", (tree + "/mounted").c_str(), "tmpfs", 0, "size=1m") != 0 ||
        !WriteFile(tree + "/mounted/kept", "x")) {
      _exit(2);
    }
    TreeRemoval result = RemoveTree(tree.c_str());
    _exit(result == TreeRemoval::kPartly && PathExists(tree + "/mounted/kept") &&
                  !PathExists(tree + "/plain")
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
