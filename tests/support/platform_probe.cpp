/*
 * Finds out once per process, by spawning a path that does not exist, whether posix_spawn itself
 * returns the error of the failed exec.
 */
#include "support/platform_probe.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace testsupport {

namespace {

bool Probe() {
  char path[] = "/nonexistent/tessarin-spawn-probe";
  char* argv[] = {path, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return true;
  int status = 0;
  // The spawn succeeded, so there is a child to reap.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

bool SpawnReportsExecFailure() {
  static const bool reports = Probe();
  return reports;
}

}  // namespace testsupport
