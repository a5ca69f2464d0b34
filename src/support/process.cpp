/*
 * Starts a program directly through posix_spawnp and folds its wait status into one int, where -1
 * stands for a failed start or wait. Both runners go through Spawn and then Wait. The capturing
 * one drains the pipe to end of file in between, because a child blocked on a full pipe would
 * never exit. CloseDescriptorsFrom is independent of them and tries up to three ways in turn.
 */
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/sigpipe.h"

extern char** environ;

namespace {

int Spawn(const std::vector<std::string>& argv, int out_fd, bool merge_stderr, pid_t* pid) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, so argv must stay unchanged until posix_spawnp returns;
  // the const_cast only fits its char* const[] parameter.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    // dup2 leaves close-on-exec off on the copy, so descriptor 1 survives the exec while both pipe
    // ends, opened with O_CLOEXEC, close in the child.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  ChildSpawnAttributes attributes;  // the child does not inherit the logger's SIGPIPE block
  int rc = posix_spawnp(pid, args[0], &actions, attributes.get(), args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal did not succeed; report it the way shells do.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  pid_t pid;
  if (Spawn(argv, -1, false, &pid) != 0) return -1;
  return Wait(pid);
}

int RunProgramCapture(const std::vector<std::string>& argv, std::string* output,
                      bool merge_stderr) {
  output->clear();
  if (argv.empty()) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid;
  int rc = Spawn(argv, fds[1], merge_stderr, &pid);
  // The parent's write end must go before the loop: while it stays open, read never reports end of
  // file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output->append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  return Wait(pid);
}

void CloseDescriptorsFrom(int first) {
  if (first < 0) first = 0;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  // Closing while reading the folder would change what it lists: collect first.
  std::vector<int> open_fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      char* end = nullptr;
      long fd = strtol(entry->d_name, &end, 10);
      // "." and ".." contain no leading digits, so strtol stops at the start and they are skipped.
      // The listing's own descriptor is left to closedir.
      if (end == entry->d_name || *end != '\0' || fd < first || fd == own) continue;
      open_fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    for (int fd : open_fds) close(fd);
    return;
  }
  // No /proc: every number up to the descriptor limit, bounded so that a huge limit costs no
  // minutes.
  struct rlimit limit;
  long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? static_cast<long>(limit.rlim_cur)
                  : 65536;
  if (last > 1 << 20) last = 1 << 20;
  for (long fd = first; fd < last; ++fd) close(static_cast<int>(fd));
}
