#include "layout/install_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/own_lock_file.h"
#include "support/record_lock.h"

namespace {

// How often a waiting process looks again. The lock is usually held for seconds (an install),
// and a start that waits should go on soon after the holder has finished.
constexpr int64_t kPollIntervalMs = 50;

std::string LockPath(const char* master_folder) {
  std::string path = master_folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + kInstallLockFileName;
}

// The lock file, opened for writing (a write lock needs it) and created when missing: this user's
// alone (support/own_lock_file.h), so that no one else can hold a lock on it, and never through a
// symbolic link, so that a planted link cannot make a root install create or lock a file
// elsewhere.
int OpenLockFile(const char* master_folder, std::string* error) {
  return OpenOwnLockFile(LockPath(master_folder), error);
}

enum class Attempt { kTaken, kBusy, kFailed };

Attempt TryLock(int fd, std::string* error) {
  if (TryLockWholeFile(fd, F_WRLCK) == 0) return Attempt::kTaken;
  if (errno == EAGAIN || errno == EACCES) return Attempt::kBusy;
  if (error != nullptr) *error = std::string("cannot lock the install lock: ") + strerror(errno);
  return Attempt::kFailed;
}

// Names the new holder for whoever waits: the decimal process id and a line feed.
void WriteHolder(int fd) {
  char text[32];
  int length = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd, 0) == 0 && length > 0) {
    ssize_t written = pwrite(fd, text, static_cast<size_t>(length), 0);
    (void)written;  // only a courtesy to waiters; the lock holds without it
  }
}

pid_t ReadHolder(int fd) {
  char text[32];
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* end = nullptr;
  long pid = strtol(text, &end, 10);
  if (end == text || *end != '\n' || pid <= 0 || pid > 0x7fffffffL) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

InstallLock::Outcome InstallLock::TryAcquire(const char* master_folder, std::string* error) {
  Release();
  int fd = OpenLockFile(master_folder, error);
  if (fd < 0) return Outcome::kCannotOpen;
  switch (TryLock(fd, error)) {
    case Attempt::kTaken:
      fd_ = fd;
      WriteHolder(fd_);
      return Outcome::kTaken;
    case Attempt::kBusy:
      close(fd);
      return Outcome::kBusy;
    case Attempt::kFailed:
      break;
  }
  close(fd);
  return Outcome::kCannotOpen;
}

InstallLock::Outcome InstallLock::Acquire(const char* master_folder, int64_t wait_ms,
                                          const std::function<void(pid_t)>& on_wait,
                                          std::string* error) {
  Release();
  // One open file for the whole wait: each attempt is a lock call, not an open.
  int fd = OpenLockFile(master_folder, error);
  if (fd < 0) return Outcome::kCannotOpen;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  bool told = false;
  for (;;) {
    Attempt attempt = TryLock(fd, error);
    if (attempt == Attempt::kTaken) {
      fd_ = fd;
      WriteHolder(fd_);
      return Outcome::kTaken;
    }
    if (attempt == Attempt::kFailed) {
      close(fd);
      return Outcome::kCannotOpen;
    }
    if (!told) {
      told = true;
      if (on_wait) on_wait(ReadHolder(fd));
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      if (error != nullptr) {
        pid_t holder = ReadHolder(fd);
        *error = "the install lock of " + std::string(master_folder) + " is still held" +
                 (holder > 0 ? " by process " + std::to_string(holder) : std::string()) +
                 " after " + std::to_string(wait_ms / 1000) + " seconds";
      }
      close(fd);
      return Outcome::kTimedOut;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::milliseconds(kPollIntervalMs), deadline - now));
  }
}

void InstallLock::Release() {
  if (fd_ < 0) return;
  // A stale process id would name the wrong process to the next waiter.
  if (ftruncate(fd_, 0) != 0) {
    // Nothing to do: the next holder writes its own id over it.
  }
  close(fd_);
  fd_ = -1;
}

pid_t InstallLockHolder(const char* master_folder) {
  int fd = open(LockPath(master_folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                                                     O_NONBLOCK);
  if (fd < 0) return 0;
  pid_t pid = ReadHolder(fd);
  close(fd);
  return pid;
}
