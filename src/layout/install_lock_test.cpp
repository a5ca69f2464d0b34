/*
 * Takes the install lock through its life: free, busy, waited for, timed out, released, and left
 * behind by a killed holder, plus lock files that must be refused. Rival holders are usually two
 * objects in this process; a forked child is used where the holder has to die. Besides the
 * outcomes, the tests check the process id kept in install.lock, since that is what a waiter is
 * told.
 */
#include "layout/install_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Open-file-description locks conflict between two open files even inside one process, so two
// InstallLock objects stand for two programs.
TEST(InstallLock, OneHolderAtATimeAndTheHolderNamesItself) {
  TempDir master;
  InstallLock first;
  InstallLock second;
  std::string error;
  ASSERT_EQ(first.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kTaken) << error;
  EXPECT_TRUE(first.held());
  // The line feed matters: a reader accepts the number only when one follows it directly, and
  // otherwise reports 0.
  EXPECT_EQ(ReadFile(master / "install.lock"), std::to_string(getpid()) + "\n");
  EXPECT_EQ(InstallLockHolder(master.path().c_str()), getpid());
  struct stat st;
  ASSERT_EQ(stat((master / "install.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // no one else can open it, so no one else can hold it

  EXPECT_EQ(second.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kBusy);
  EXPECT_FALSE(second.held());
  first.Release();
  EXPECT_FALSE(first.held());
  // Release empties the file before closing it, so the lookup finds no id. The file itself stays
  // in the folder.
  EXPECT_EQ(InstallLockHolder(master.path().c_str()), 0);  // nobody named once released
  EXPECT_EQ(second.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kTaken);
}

TEST(InstallLock, AWaiterIsToldWhomItWaitsForAndGetsTheLockWhenItIsLetGo) {
  TempDir master;
  InstallLock holder;
  std::string error;
  ASSERT_EQ(holder.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kTaken);
  // Acquire blocks this thread, so another one has to let go. 200 ms spans several polls of 50 ms,
  // which makes the count of one call below meaningful: on_wait runs at the first busy attempt and
  // not at later ones.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.Release();
  });
  InstallLock waiter;
  int calls = 0;
  pid_t named = -1;
  InstallLockOutcome outcome = waiter.Acquire(
      master.path().c_str(), 60000,
      [&](pid_t pid) {
        ++calls;
        named = pid;
      },
      &error);
  // The thread uses holder by reference, and destroying a std::thread that was not joined would
  // end the process.
  release.join();
  EXPECT_EQ(outcome, InstallLockOutcome::kTaken) << error;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(named, getpid());
}

TEST(InstallLock, AFreeLockIsTakenWithoutWaiting) {
  TempDir master;
  InstallLock lock;
  bool waited = false;
  std::string error;
  // With a wait of 0 the lock is still taken, because the first attempt comes before the deadline
  // is looked at.
  EXPECT_EQ(lock.Acquire(master.path().c_str(), 0, [&](pid_t) { waited = true; }, &error),
            InstallLockOutcome::kTaken);
  EXPECT_FALSE(waited);
}

TEST(InstallLock, AWaiterGivesUpAfterItsBoundAndSaysWhoHoldsTheLock) {
  TempDir master;
  InstallLock holder;
  std::string error;
  ASSERT_EQ(holder.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kTaken);
  InstallLock waiter;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.Acquire(master.path().c_str(), 300, nullptr, &error),
            InstallLockOutcome::kTimedOut);
  // The deadline is checked only after a failed attempt, and the last sleep is cut to the time
  // left, so giving up before 300 ms is not possible.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_NE(error.find("held by process " + std::to_string(getpid())), std::string::npos) << error;
  EXPECT_FALSE(waiter.held());
  EXPECT_TRUE(holder.held());
}

// The lock of a holder that dies is free at once: nothing waits for a time-out.
TEST(InstallLock, AKilledHoldersLockIsFreeAgain) {
  TempDir master;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Created after the fork on purpose: the lock belongs to the open file, so one inherited from
    // the parent would stay held through the parent's descriptor after the child's death.
    InstallLock lock;
    std::string error;
    char answer = lock.TryAcquire(master.path().c_str(), &error) == InstallLockOutcome::kTaken
                      ? 'y'
                      : 'n';
    // Tells the parent that the attempt is over; without this signal it could try the lock before
    // the child has it.
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With this end closed, a child that dies without answering makes the read return 0 instead of
  // hanging.
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  InstallLock lock;
  std::string error;
  EXPECT_EQ(lock.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kBusy);
  EXPECT_EQ(InstallLockHolder(master.path().c_str()), child);
  kill(child, SIGKILL);
  // kill only sends the signal. Once waitpid returns, the child has ended and its files are
  // closed, which frees the lock.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(lock.TryAcquire(master.path().c_str(), &error), InstallLockOutcome::kTaken) << error;
}

TEST(InstallLock, ALockFileThatIsNoPlainFileIsNeverUsed) {
  TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir / "elsewhere", "keep"));
  struct Case {
    const char* name;
    std::string master;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"link", dir / "link", [&](const std::string& m) {
         ASSERT_TRUE(testsupport::MakeDirs(m));
         ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (m + "/install.lock").c_str()), 0);
       }},
      {"folder", dir / "folder",
       [](const std::string& m) { ASSERT_TRUE(testsupport::MakeDirs(m + "/install.lock")); }},
      {"fifo", dir / "fifo", [](const std::string& m) {
         ASSERT_TRUE(testsupport::MakeDirs(m));
         // A plain open of a FIFO can block until the other end is opened, so wrong handling could
         // show up as a hang.
         ASSERT_EQ(mkfifo((m + "/install.lock").c_str(), 0644), 0);
       }},
      {"no master folder", dir / "missing", [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside make returns from that lambda only; the loop goes on with the checks.
    c.make(c.master);
    InstallLock lock;
    std::string error;
    EXPECT_EQ(lock.TryAcquire(c.master.c_str(), &error), InstallLockOutcome::kCannotOpen);
    EXPECT_FALSE(error.empty());
    // The allowed wait of 1000 ms does not apply here: a file that cannot be opened ends the call
    // before any polling.
    EXPECT_EQ(lock.Acquire(c.master.c_str(), 1000, nullptr, &error),
              InstallLockOutcome::kCannotOpen);
    EXPECT_FALSE(lock.held());
  }
  // Neither a process id nor a truncation may have reached the link's target.
  EXPECT_EQ(ReadFile(dir / "elsewhere"), "keep");
}

}  // namespace
