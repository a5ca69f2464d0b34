/*
 * Forks a child whose standard output is a pipe, and takes the time when the marker first shows up
 * in the data read. Reading goes on to end of file before the child is reaped, so a descendant
 * holding the pipe open prolongs the call but not the measured time.
 */
#include "marker_timer.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

double TimeToMarker(const std::vector<std::string>& argv, const testsupport::ThrowawayUser& user,
                    const std::string& marker, std::string* output, double* cpu_ms) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::string home = "HOME=" + user.home();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp = {home.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The copy on descriptor 1 lacks O_CLOEXEC, so it alone survives execve.
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    // setuid comes last because the other two calls need root.
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
      _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held this end, read would never report end of file.
  close(fds[1]);
  double elapsed = -1;
  std::string out;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fds[0], chunk, sizeof chunk)) > 0) {
    out.append(chunk, static_cast<size_t>(got));
    // Searching all of out finds a marker split across two reads.
    if (elapsed < 0 && out.find(marker) != std::string::npos) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  if (cpu_ms != nullptr) {
    *cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  }
  if (elapsed < 0) fprintf(stderr, "%s: no marker; its output:\n%s\n", args[0], out.c_str());
  if (output != nullptr) *output = out;
  return elapsed;
}
