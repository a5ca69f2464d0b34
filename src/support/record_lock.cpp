/*
 * Sets or probes a whole-file lock through fcntl without waiting. The public calls try the F_OFD_*
 * command first and turn to the classic one only on EINVAL.
 */
#include "support/record_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace {

struct flock WholeFile(short type) {
  struct flock lock;
  // F_OFD_* commands demand l_pid 0; anything else gives EINVAL, which the callers would take for
  // a missing feature.
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  return lock;
}

int SetLock(int fd, short type, int command) {
  struct flock lock = WholeFile(type);
  for (;;) {
    if (fcntl(fd, command, &lock) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int GetLock(int fd, short type, int command) {
  struct flock probe = WholeFile(type);
  if (fcntl(fd, command, &probe) != 0) return -1;
  // fcntl has overwritten the request: F_UNLCK if it could be granted, else the conflicting lock's
  // type.
  return probe.l_type;
}

}  // namespace

int TryLockWholeFile(int fd, short type) {
  if (SetLock(fd, type, F_OFD_SETLK) == 0) return 0;
  if (errno != EINVAL) return -1;
  return TryLockWholeFileClassic(fd, type);
}

int ProbeWholeFile(int fd, short type) {
  int held = GetLock(fd, type, F_OFD_GETLK);
  if (held >= 0 || errno != EINVAL) return held;
  return ProbeWholeFileClassic(fd, type);
}

int TryLockWholeFileClassic(int fd, short type) { return SetLock(fd, type, F_SETLK); }

int ProbeWholeFileClassic(int fd, short type) { return GetLock(fd, type, F_GETLK); }
