/*
 * Marks version folders as in use through record locks on a marker file, and removes folders after
 * consulting that marker. Creating, locking and probing all go through OpenMarker, which vets the
 * file before its descriptor is used. Removal keeps a fixed order in Retire: check the name, lock
 * the marker, rename the folder to a trash name, release the lock, delete. The lock is still held
 * at the rename because until then a program could find the folder under its version name and
 * start from it.
 */
#include "layout/in_use_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/log.h"
#include "support/paths.h"
#include "support/record_lock.h"

namespace {

std::string Join(const char* folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

// A marker is opened without following a link and must be a regular file. O_NONBLOCK: a FIFO
// planted in its place must not hold the opener.
int OpenMarker(const std::string& path, int access, std::string* error) {
  int fd = open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (error != nullptr) *error = Describe("cannot open", path, errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = path + " is not a regular file";
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool IsPlainName(const char* name) {
  return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strchr(name, '/') == nullptr;
}

std::atomic<unsigned> trash_counter{0};

// Moves path to a fresh trash name in master_folder; *trash receives it. Never replaces
// anything: a name that is taken is skipped.
bool MoveToTrash(const char* master_folder, const std::string& path, std::string* trash,
                 std::string* error) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    *trash = Join(master_folder, (std::string(kTrashPrefix) + std::to_string(getpid()) + "_" +
                                  std::to_string(trash_counter++))
                                     .c_str());
    struct stat st;
    // Needed although rename can fail by itself: renaming a folder onto an empty folder succeeds
    // and would replace it. A retry takes the next counter value, so process 812 tries
    // TessarinTrash_812_0, then TessarinTrash_812_1.
    if (lstat(trash->c_str(), &st) == 0) continue;
    if (rename(path.c_str(), trash->c_str()) == 0) return true;
    if (errno == EEXIST || errno == ENOTEMPTY) continue;
    *error = Describe("cannot move aside", path, errno);
    return false;
  }
  *error = "no free trash name for " + path;
  return false;
}

enum class Marker { kLocked, kMissing, kBusy, kUnusable };

Marker LockExclusive(InUseLock* lock, const std::string& folder, std::string* error) {
  struct stat st;
  if (lstat(Join(folder.c_str(), kInUseMarkerName).c_str(), &st) != 0 && errno == ENOENT) {
    *error = folder + " has no " + kInUseMarkerName + " marker";
    return Marker::kMissing;
  }
  if (lock->TryLockExclusive(folder.c_str(), error)) return Marker::kLocked;
  // The failed attempt returns only false, so a probe sorts out the cause: a lock seen on the
  // marker means busy, while none seen, as with a link in the marker's place, means unusable.
  return IsVersionFolderLocked(folder.c_str()) ? Marker::kBusy : Marker::kUnusable;
}

bool Retire(const char* master_folder, const char* folder_name, bool remove_unmarked,
            std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // Join would turn "" into the master folder itself and "../x" into a neighbour of it. A name
  // ending in a slash would also make the lstat below follow a link.
  if (!IsPlainName(folder_name)) {
    *error = std::string("not a folder name: ") + folder_name;
    return false;
  }
  const std::string path = Join(master_folder, folder_name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  InUseLock lock;
  switch (LockExclusive(&lock, path, error)) {
    case Marker::kLocked:
      break;
    case Marker::kMissing:
      // *error keeps the text about the absent marker even when the removal then succeeds, so
      // callers must go by the return value.
      if (remove_unmarked) break;
      return false;
    case Marker::kBusy:
      *error = path + " is in use";
      return false;
    case Marker::kUnusable:
      *error = "cannot lock the marker of " + path + " (" + *error + ")";
      return false;
  }
  std::string trash;
  if (!MoveToTrash(master_folder, path, &trash, error)) return false;
  lock.Release();
  DeleteFolder(trash.c_str());
  if (lstat(trash.c_str(), &st) == 0) *error = "could not wholly delete " + trash;
  return true;
}

}  // namespace

bool CreateInUseMarker(const char* folder, std::string* error) {
  const std::string path = Join(folder, kInUseMarkerName);
  int fd = OpenMarker(path, O_WRONLY | O_CREAT, error);
  if (fd < 0) return false;
  // Readable by everyone whatever the umask: every user who runs from the folder locks it.
  bool ok = fchmod(fd, 0644) == 0;
  if (!ok && error != nullptr) *error = Describe("cannot set the mode of", path, errno);
  // close stands first in the condition so that the descriptor is closed even after a failed
  // fchmod; testing ok second keeps the earlier message.
  if (close(fd) != 0 && ok) {
    ok = false;
    if (error != nullptr) *error = Describe("cannot write", path, errno);
  }
  return ok;
}

bool InUseLock::LockShared(const char* folder, std::string* error) {
  return Lock(folder, false, error);
}

bool InUseLock::TryLockExclusive(const char* folder, std::string* error) {
  return Lock(folder, true, error);
}

bool InUseLock::Lock(const char* folder, bool exclusive, std::string* error) {
  // An object holds at most one lock. A failed call leaves it with none, even if it held one
  // before, and going from shared to exclusive passes through a moment without a lock.
  Release();
  const std::string path = Join(folder, kInUseMarkerName);
  int fd = OpenMarker(path, exclusive ? O_RDWR : O_RDONLY, error);
  if (fd < 0) return false;
  if (TryLockWholeFile(fd, exclusive ? F_WRLCK : F_RDLCK) != 0) {
    if (error != nullptr) {
      *error = errno == EAGAIN || errno == EACCES ? path + " is locked by another process"
                                                  : Describe("cannot lock", path, errno);
    }
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InUseLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

bool RetireVersionFolder(const char* master_folder, const char* folder_name, std::string* error) {
  return Retire(master_folder, folder_name, false, error);
}

bool RetireVersionFolderUnlessLocked(const char* master_folder, const char* folder_name,
                                     std::string* error) {
  return Retire(master_folder, folder_name, true, error);
}

bool IsVersionFolderLocked(const char* folder) {
  int fd = OpenMarker(Join(folder, kInUseMarkerName), O_RDONLY, nullptr);
  if (fd < 0) return false;
  // Asks whether an exclusive lock could be had; any lock held elsewhere says no.
  int held = ProbeWholeFile(fd, F_WRLCK);
  // F_RDLCK is 0 on Linux, so the comparison must admit 0 or shared locks would be missed. A
  // negative result counts as not locked.
  bool locked = held >= 0 && held != F_UNLCK;
  // Locks taken through other open descriptors of this process survive this close because they
  // belong to the open file; classic POSIX record locks would be dropped here.
  close(fd);
  return locked;
}
