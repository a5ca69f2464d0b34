#include "support/own_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kLockFileMode = 0600;

// The owner of the folder that holds path; (uid_t)-1 when it cannot be read.
uid_t FolderOwner(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

}  // namespace

int OpenOwnLockFile(const std::string& path, std::string* error) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open; it is refused below.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                kLockFileMode);
  if (fd < 0) {
    const int cause = errno;
    if (error != nullptr) {
      *error = cause == ELOOP ? path + " is a symbolic link; refusing it as a lock file"
                              : "cannot open " + path + ": " + strerror(cause);
    }
    return -1;
  }
  struct stat st;
  std::string refusal;
  if (fstat(fd, &st) != 0) {
    refusal = "cannot read " + path + ": " + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = path + " is not a regular file; refusing it as a lock file";
  } else if (st.st_uid != geteuid() && !(geteuid() == 0 && st.st_uid == FolderOwner(path))) {
    refusal = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
              std::to_string(geteuid()) + "; refusing it as a lock file";
  } else if (st.st_uid == geteuid() && (st.st_mode & 07777) != kLockFileMode &&
             fchmod(fd, kLockFileMode) != 0) {
    refusal = "cannot make " + path + " private: " + strerror(errno);
  }
  if (!refusal.empty()) {
    if (error != nullptr) *error = refusal;
    close(fd);
    return -1;
  }
  // Back to blocking: the lock calls never wait anyway, and the holder's id is written with pwrite.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
