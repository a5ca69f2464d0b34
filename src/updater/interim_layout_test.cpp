/*
 * Checks the install lock and the descriptor's execute bits on real files in temporary folders.
 * Two lock objects in one process can stand for two processes, because each opens the lock file
 * itself and these locks conflict between opens.
 */
#include "updater/interim_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

using testsupport::WriteFile;

// Uses lstat, so a link reports its own mode. The mask drops the file type, and a missing file
// gives 0.
mode_t Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(InterimLayout, InstallLockIsExclusiveAcrossHoldersAndNamesItsHolder) {
  testsupport::TempDir master("tessarin-lock");
  interim::InstallLock first, second;
  std::string error;
  ASSERT_EQ(first.TryAcquire(master.path(), &error), interim::InstallLock::kTaken) << error;
  EXPECT_EQ(second.TryAcquire(master.path(), &error), interim::InstallLock::kBusy);
  // Neither a pid nor the 0 for an unknown holder equals -1, so a callback that never ran would
  // show.
  long told = -1;
  EXPECT_EQ(second.Acquire(
                master.path(), 100, [&](long holder) { told = holder; }, &error),
            interim::InstallLock::kTimedOut);
  EXPECT_EQ(told, static_cast<long>(getpid()));
  first.Release();
  EXPECT_EQ(second.TryAcquire(master.path(), &error), interim::InstallLock::kTaken);
  // Opening creates the lock file but not its parent folder, so a missing master is an error and
  // not a busy lock.
  EXPECT_EQ(first.TryAcquire(master.path() + "/missing", &error),
            interim::InstallLock::kCannotOpen);
}

TEST(InterimLayout, ExecutableBitsOnlyOnRegularFilesInsideTheFolder) {
  testsupport::TempDir dir("tessarin-bits");
  const std::string folder = dir / "app";
  ASSERT_TRUE(testsupport::MakeDirs(folder + "/bin"));
  ASSERT_TRUE(WriteFile(folder + "/bin/run.sh", "#!/bin/sh\n", 0644));
  ASSERT_TRUE(WriteFile(folder + "/data.txt", "d", 0644));
  ASSERT_TRUE(WriteFile(dir / "outside", "o", 0644));
  ASSERT_EQ(symlink("../outside", (folder + "/bin/link").c_str()), 0);
  // Leads from the folder to its parent, so "up/outside" would reach the outside file through a
  // link in the middle of the path. Its unchanged mode below shows that the walk stopped at the
  // link.
  ASSERT_EQ(symlink("..", (folder + "/up").c_str()), 0);
  ASSERT_TRUE(WriteFile(folder + "/TessarinDescriptor",
                        "# made by the packing tool\nformat=1\nexecutable=bin/run.sh\n"
                        "executable=bin/link\nexecutable=up/outside\nexecutable=missing\n"
                        "main_class=x.Y\n"));
  std::string error;
  // Succeeds although some listed paths cannot be changed; only the form of the descriptor decides
  // the result.
  ASSERT_TRUE(interim::ApplyExecutableBits(folder, &error)) << error;
  EXPECT_EQ(Mode(folder + "/bin/run.sh"), 0755u);
  EXPECT_EQ(Mode(folder + "/data.txt"), 0644u);
  EXPECT_EQ(Mode(dir / "outside"), 0644u);

  // A step to the parent, an absolute path, an empty part and a line without an equals sign. Each
  // follows a valid format line, so the bad line alone causes the refusal.
  for (const char* bad : {"executable=../outside\n", "executable=/etc/passwd\n",
                          "executable=a//b\n", "no equals\n"}) {
    ASSERT_TRUE(WriteFile(folder + "/TessarinDescriptor", std::string("format=1\n") + bad));
    EXPECT_FALSE(interim::ApplyExecutableBits(folder, &error)) << bad;
  }
  ASSERT_TRUE(WriteFile(folder + "/TessarinDescriptor", "executable=bin/run.sh\n"));
  EXPECT_FALSE(interim::ApplyExecutableBits(folder, &error));  // no format
  unlink((folder + "/TessarinDescriptor").c_str());
  EXPECT_TRUE(interim::ApplyExecutableBits(folder, &error));  // nothing to do
}

}  // namespace
