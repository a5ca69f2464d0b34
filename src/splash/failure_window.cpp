#include "splash/failure_window.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "splash/message_window.h"
#include "support/process.h"
#include "support/sigpipe.h"
#include "support/write_all.h"

extern char** environ;

namespace {

// The failing process waits this long for the window to come up; an X server that does not answer
// within it must not keep a failed run from ending.
constexpr int kReadyWaitMs = 10000;
// The descriptor number the window program gets its ready pipe on.
constexpr int kReadyFd = 3;

constexpr char kHint[] = "Click or press a key to close.";

long MsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// The launcher's own file for the window program. The link names the file even when the process
// runs under an emulator that executes it for us; a file deleted since it started can still be run
// through /proc/self/exe itself.
std::string OwnExecutable() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/proc/self/exe";
  path[n] = '\0';
  static constexpr char kDeleted[] = " (deleted)";
  size_t length = static_cast<size_t>(n);
  if (length >= sizeof kDeleted - 1 &&
      strcmp(path + length - (sizeof kDeleted - 1), kDeleted) == 0) {
    return "/proc/self/exe";
  }
  return path;
}

// Starts the window program; true when its window came up. The program gets /dev/null for its
// standard streams and the ready pipe; it closes every other descriptor of ours and goes to "/"
// itself (LeaveTheStartersResources): it must not keep a lock (the install lock, a folder's in-use
// lock) or a pipe of a caller open while its window stays up.
bool StartWindowProgram(const FailureNotice& notice) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // Moved above the descriptors the child sets up, so that dup2 onto kReadyFd always happens (and
  // clears close-on-exec there).
  int writer = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  if (writer < 0) {
    close(fds[0]);
    return false;
  }
  const std::string program = OwnExecutable();
  const std::string ready = std::to_string(kReadyFd);
  const std::string timeout = std::to_string(kFailureWindowTimeoutMs);
  const std::string name = FailureWindowName(notice);
  const std::string log_line = FailureLogLine(notice);
  const char* argv[] = {program.c_str(), kFailureWindowSwitch,  ready.c_str(),    timeout.c_str(),
                        name.c_str(),    notice.reason.c_str(), log_line.c_str(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writer, kReadyFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildSpawnAttributes attributes;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, attributes.get(),
                       const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(writer);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }

  char byte = 0;
  bool shown = false;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    long left = kReadyWaitMs - MsSince(start);
    if (left <= 0) break;
    pollfd p = {fds[0], POLLIN, 0};
    int ready_count = poll(&p, 1, static_cast<int>(left));
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count <= 0) break;
    ssize_t got = read(fds[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    shown = got == 1 && byte == '1';
    break;
  }
  close(fds[0]);
  // A program that gave up has ended (or is about to); one still showing its window is left to
  // run on its own after this process ends.
  if (!shown) waitpid(pid, nullptr, WNOHANG);
  return shown;
}

bool ParseNonNegative(const char* text, long maximum, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long parsed = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < 0 || parsed > maximum) return false;
  *value = parsed;
  return true;
}

}  // namespace

std::string FailureWindowName(const FailureNotice& notice) {
  if (notice.log_path.empty()) return notice.title;
  return notice.title + " (log file " + notice.log_path + ")";
}

std::string FailureLogLine(const FailureNotice& notice) {
  if (notice.log_path.empty()) return "No log file was written.";
  return "Log file: " + notice.log_path;
}

bool ShowFailureNotice(const FailureNotice& notice, bool show_window) {
  const std::string lines = notice.reason + "\n" + FailureLogLine(notice) + "\n";
  WriteAll(2, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
  if (!show_window) return false;
  return StartWindowProgram(notice);
}

void LeaveTheStartersResources() {
  CloseDescriptorsFrom(kReadyFd + 1);
  // A folder that cannot be left for "/" is unreachable anyway.
  (void)!chdir("/");
}

int RunFailureWindowProgram(int argc, char** argv) {
  long ready_fd = -1;
  long timeout_ms = 0;
  if (argc != 7 || !ParseNonNegative(argv[2], 1 << 20, &ready_fd) ||
      !ParseNonNegative(argv[3], 24L * 3600 * 1000, &timeout_ms)) {
    return 3;
  }
  int fd = static_cast<int>(ready_fd);
  // Only a descriptor that the starter handed over is written to.
  if (fd <= 2 || fcntl(fd, F_GETFD) < 0) fd = -1;
  MessageWindowSpec spec;
  spec.name = argv[4];
  spec.headline = argv[5];
  spec.detail = argv[6];
  spec.hint = kHint;
  spec.timeout_ms = static_cast<int>(timeout_ms);
  return ShowMessageWindow(spec, fd) == MessageAnswer::kNoDisplay ? 2 : 0;
}
