// The install lock of a master folder: one advisory lock that every program which installs into or
// removes from the folder holds while it does (the launcher's extraction and its elevated copy,
// the native updater, pruning, the uninstaller), so that two of them never work on the same
// versioned folders at once. It is a record lock on <master>/install.lock (support/record_lock.h):
// it belongs to the open file, not to a thread (to the process on kernels before 3.15), and it
// ends when the file is closed or its holder dies, so a crashed holder never leaves it taken.
// Starts that only launch never take it.
// One object per holder; not shared between threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// The lock file's name inside the master folder. It is never deleted (a reinstall keeps it):
// a process that deleted it while another held it would let a third one lock a new file.
constexpr char kInstallLockFileName[] = "install.lock";

enum class InstallLockOutcome {
  kTaken,       // this object holds the lock
  kBusy,        // another holder has it (TryAcquire only)
  kTimedOut,    // another holder kept it for longer than the wait allowed
  kCannotOpen,  // the lock file cannot be opened or created (no rights, no master folder)
};

class InstallLock {
 public:
  using Outcome = InstallLockOutcome;

  constexpr InstallLock() = default;
  ~InstallLock() { Release(); }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  // Moving hands the held lock over; the moved-from object holds nothing.
  InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstallLock& operator=(InstallLock&& other) noexcept {
    if (this != &other) {
      Release();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }

  // Takes the lock when it is free; never waits. *error says why on kCannotOpen.
  [[nodiscard]] Outcome TryAcquire(const char* master_folder, std::string* error);

  // Takes the lock, waiting up to wait_ms for its holder to let it go. When the lock is busy at
  // first, on_wait (if given) is called once with the holder's process id as the holder wrote it
  // into the file, or 0 when that is not known. *error says why on kCannotOpen and kTimedOut.
  [[nodiscard]] Outcome Acquire(const char* master_folder, int64_t wait_ms,
                                const std::function<void(pid_t holder)>& on_wait,
                                std::string* error);

  // Lets the lock go (closing the file). Nothing happens when it is not held.
  void Release();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The process id that the current holder of master_folder's install lock wrote into the lock
// file; 0 when the file holds none or cannot be read.
pid_t InstallLockHolder(const char* master_folder);
