/*
 * Exercises the marker, the locks on it and the removal of version folders against real files in
 * temporary folders. Several InUseLock objects in one process play the running programs and the
 * remover, so no child process is needed. The removal tests build small version folders under a
 * master folder, hold or release a lock, and then compare both the result and what is left on
 * disk, since a refusal must also leave the folder untouched.
 */
#include "layout/in_use_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace {

using offlinetest::ListNames;
using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Without a marker the folder is one that only RetireVersionFolderUnlessLocked may remove. The
// known content of bin/java lets a test see that a kept folder is still whole.
bool MakeVersionFolder(const std::string& folder, bool marker) {
  std::string error;
  return MakeDirs(folder + "/bin") && WriteFile(folder + "/bin/java", "java") &&
         (!marker || CreateInUseMarker(folder.c_str(), &error));
}

TEST(InUseMarker, IsAnEmptyFileOfMode0644AndNeverALink) {
  TempDir dir;
  std::string error;
  // With this mask a file created as 0644 would end up 0600. The mask belongs to the whole
  // process, so it is put back before the first ASSERT, which may leave the test early.
  mode_t mask = umask(077);  // the marker's mode must not depend on the umask
  bool made = CreateInUseMarker(dir.path().c_str(), &error);
  umask(mask);
  ASSERT_TRUE(made) << error;
  struct stat st;
  ASSERT_EQ(lstat((dir / "TessarinInUse").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(CreateInUseMarker(dir.path().c_str(), &error)) << "an existing marker is fine";

  TempDir planted;
  // Mode 0600 differs from the marker's 0644, so a change of mode made through the link would show
  // up below, as a change of content would.
  ASSERT_TRUE(WriteFile(planted / "target", "keep", 0600));
  ASSERT_EQ(symlink((planted / "target").c_str(), (planted / "TessarinInUse").c_str()), 0);
  EXPECT_FALSE(CreateInUseMarker(planted.path().c_str(), &error));
  EXPECT_EQ(ReadFile(planted / "target"), "keep");
  ASSERT_EQ(stat((planted / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Open-file-description locks conflict between two open files even inside one process.
TEST(InUseLock, SharedLocksCoexistAndKeepTheExclusiveOneOut) {
  TempDir folder;
  std::string error;
  ASSERT_TRUE(CreateInUseMarker(folder.path().c_str(), &error));
  InUseLock first, second, remover;
  ASSERT_TRUE(first.LockShared(folder.path().c_str(), &error)) << error;
  ASSERT_TRUE(second.LockShared(folder.path().c_str(), &error)) << error;
  EXPECT_TRUE(IsVersionFolderLocked(folder.path().c_str()));
  EXPECT_FALSE(remover.TryLockExclusive(folder.path().c_str(), &error));
  first.Release();
  // One of the two shared locks is gone, but the other must be enough to refuse the remover.
  EXPECT_FALSE(remover.TryLockExclusive(folder.path().c_str(), &error));
  second.Release();
  EXPECT_FALSE(IsVersionFolderLocked(folder.path().c_str()));
  ASSERT_TRUE(remover.TryLockExclusive(folder.path().c_str(), &error)) << error;
  EXPECT_TRUE(IsVersionFolderLocked(folder.path().c_str()));
  // A folder being removed cannot be started from.
  EXPECT_FALSE(first.LockShared(folder.path().c_str(), &error));
}

// Java's FileChannel.lock takes a classic POSIX record lock; both kinds must exclude each other.
TEST(InUseLock, ConflictsWithTheRecordLocksJavaTakes) {
  TempDir folder;
  std::string error;
  ASSERT_TRUE(CreateInUseMarker(folder.path().c_str(), &error));
  int fd = open((folder / "TessarinInUse").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock shared;
  memset(&shared, 0, sizeof shared);
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  shared.l_len = 0x7fffffffffffffffLL;  // lock(0, Long.MAX_VALUE, true)
  ASSERT_EQ(fcntl(fd, F_SETLK, &shared), 0);
  InUseLock remover;
  // Two classic record locks of one process never conflict, so this refusal also shows that
  // InUseLock uses the other kind. Only one refusal can be checked per fcntl lock: closing any
  // descriptor of a file drops the process's classic locks on it, and the failed attempt closes
  // its own.
  EXPECT_FALSE(remover.TryLockExclusive(folder.path().c_str(), &error));
  close(fd);  // the record lock goes with it
  EXPECT_TRUE(remover.TryLockExclusive(folder.path().c_str(), &error)) << error;
}

TEST(InUseLock, AFolderWithoutAMarkerCannotBeLocked) {
  TempDir folder;
  InUseLock lock;
  std::string error;
  // Locking opens the marker without O_CREAT, so asking for a lock does not create the missing
  // file.
  EXPECT_FALSE(lock.LockShared(folder.path().c_str(), &error));
  EXPECT_FALSE(lock.TryLockExclusive(folder.path().c_str(), &error));
  EXPECT_FALSE(error.empty());
}

TEST(RetireVersionFolder, RemovesAFreeFolderAndKeepsOnesInUseOrUnmarked) {
  TempDir master;
  const std::string free_folder = master / "Tessarin-app-1-complete";
  const std::string used = master / "Tessarin-app-2-complete";
  const std::string unmarked = master / "Tessarin-app-3-complete";
  ASSERT_TRUE(MakeVersionFolder(free_folder, true));
  ASSERT_TRUE(MakeVersionFolder(used, true));
  ASSERT_TRUE(MakeVersionFolder(unmarked, false));
  std::string error;
  InUseLock running;
  ASSERT_TRUE(running.LockShared(used.c_str(), &error));

  EXPECT_TRUE(RetireVersionFolder(master.path().c_str(), "Tessarin-app-1-complete", &error))
      << error;
  // The exclusive attempt fails on the lock that running holds, and the probe after it finds that
  // lock, which selects the "in use" message checked next.
  EXPECT_FALSE(RetireVersionFolder(master.path().c_str(), "Tessarin-app-2-complete", &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_FALSE(RetireVersionFolder(master.path().c_str(), "Tessarin-app-3-complete", &error));
  // Nothing else is left behind: the removed folder went by way of a trash name.
  EXPECT_EQ(ListNames(master.path()),
            (std::vector<std::string>{"Tessarin-app-2-complete", "Tessarin-app-3-complete"}));
  EXPECT_EQ(ReadFile(used + "/bin/java"), "java");

  // An explicit repair also removes the unmarked one, never the one in use.
  EXPECT_TRUE(
      RetireVersionFolderUnlessLocked(master.path().c_str(), "Tessarin-app-3-complete", &error));
  // The lenient variant waives only a missing marker; a locked one stops it just as it stops
  // RetireVersionFolder.
  EXPECT_FALSE(
      RetireVersionFolderUnlessLocked(master.path().c_str(), "Tessarin-app-2-complete", &error));
  running.Release();
  EXPECT_TRUE(RetireVersionFolder(master.path().c_str(), "Tessarin-app-2-complete", &error));
  EXPECT_TRUE(ListNames(master.path()).empty());
}

TEST(RetireVersionFolder, RefusesNamesOutsideTheMasterFolderAndLinks) {
  TempDir dir;
  const std::string master = dir / "master";
  ASSERT_TRUE(MakeVersionFolder(dir / "outside", true));
  ASSERT_TRUE(MakeDirs(master));
  ASSERT_EQ(symlink((dir / "outside").c_str(), (master + "/Tessarin-app-1-complete").c_str()), 0);
  std::string error;
  // The first four names fail the plain-name check; the last passes it and is refused because
  // lstat sees a link, not a folder. The lenient variant is used so that a missing marker cannot
  // be the reason for a refusal: "" would otherwise lead to the unmarked master folder itself.
  for (const char* name : {"", ".", "..", "../outside", "Tessarin-app-1-complete"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(RetireVersionFolderUnlessLocked(master.c_str(), name, &error));
  }
  EXPECT_TRUE(PathExists(dir / "outside/bin/java"));
  EXPECT_TRUE(PathExists(master + "/Tessarin-app-1-complete"));
}

}  // namespace
