/*
 * Captures standard output, and runs a function in a child process as another user. The capture
 * points descriptor 1 at a temporary file, so output of child processes lands there too; Restore
 * puts the old descriptor back and reads the file, and a second call does nothing.
 */
#include "support/support_test_helpers.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

StdoutCapture::StdoutCapture() {
  fflush(stdout);
  char name[] = "/tmp/tessarin-stdout-XXXXXX";
  file_fd_ = mkostemp(name, O_CLOEXEC);
  if (file_fd_ < 0) return;
  unlink(name);
  saved_fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  dup2(file_fd_, 1);
}

StdoutCapture::~StdoutCapture() {
  Restore();
  if (file_fd_ >= 0) close(file_fd_);
}

void StdoutCapture::Restore() {
  if (saved_fd_ < 0) return;
  // Text still buffered belongs to the capture, so it must go out before descriptor 1 changes
  // back.
  fflush(stdout);
  dup2(saved_fd_, 1);
  close(saved_fd_);
  saved_fd_ = -1;
  text_.clear();
  char chunk[4096];
  for (off_t at = 0;;) {
    ssize_t got = pread(file_fd_, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text_.append(chunk, static_cast<size_t>(got));
    at += got;
  }
}

std::string StdoutCapture::Text() {
  Restore();
  return text_;
}

int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
  // Text left in the buffers would be written by both parent and child.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups and gid go first: after setuid the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(250);
    int result = body();
    fflush(stdout);
    fflush(stderr);
    _exit(result & 0xff);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
