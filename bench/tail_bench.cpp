// Start cost against payload size: the time from starting a wrapped executable until its static
// property phase is done, for a wrapper with a 1 MB tail and one with a 200 MB tail. Finding the
// Params block and the tail must not grow with what the tail carries, so the ratio should stay
// near 1 (goal: under 1.2). Printed beside it as floors: the time to start /bin/true, and the time
// for the bare launcher (no tail) to start and report its missing Params marker.
// Runs as root; the wrappers run as a throwaway ordinary user with "-s" (plain launchers, so each
// run ends soon after the phases measured).
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pipeline.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 31;

// Milliseconds from fork until a line starting with marker (after the log prefix) appears on the
// child's standard output; for an empty marker, until the child exits. -1 on failure.
double TimeUntil(const std::string& exe, const testsupport::ThrowawayUser& user,
                 const std::string& marker) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::string home = "HOME=" + user.home();
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("-s"), nullptr};
  std::vector<char*> envp = {home.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  double elapsed = -1;
  std::string out;
  char chunk[65536];
  ssize_t got;
  while ((got = read(fds[0], chunk, sizeof chunk)) > 0) {
    out.append(chunk, static_cast<size_t>(got));
    if (elapsed < 0 && !marker.empty() && out.find(marker) != std::string::npos &&
        out.find('\n', out.find(marker)) != std::string::npos) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (marker.empty()) {
    elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  return elapsed;
}

}  // namespace

int main() {
  testsupport::ThrowawayUser user;
  if (!user.ok()) {
    fprintf(stderr, "cannot create a throwaway user (run as root)\n");
    return 1;
  }
  testsupport::TempDir dir("tessarin-bench");
  const struct {
    const char* label;
    size_t payload;
  } sizes[] = {{"1 MB", 1u << 20}, {"200 MB", 200u << 20}};
  std::vector<std::string> wrappers;
  for (const auto& s : sizes) {
    std::string payload = dir / (std::string("payload-") + std::to_string(s.payload));
    std::string exe = dir / (std::string("wrapper-") + std::to_string(s.payload));
    TailEntry entry;
    entry.path = "archive";
    entry.data_file = payload;
    StaticFieldValues fields = tailtest::PlainLauncherFields();
    fields.public_key = tailtest::kTestPublicKeyHex;
    std::string error;
    if (!WriteVariedBytes(payload, s.payload) ||
        !WriteWrappedExecutable(testsupport::LauncherPath(), fields, {entry},
                                {{"update_url", "http://127.0.0.1:9/"}}, exe, &error)) {
      fprintf(stderr, "cannot build %s: %s\n", exe.c_str(), error.c_str());
      return 1;
    }
    wrappers.push_back(exe);
  }

  const std::string end_of_static_phase = "[Extractor] Public Key: ";
  std::vector<double> times[2];
  std::vector<double> floor_times;
  std::vector<double> bare_times;
  const std::string bare = dir / "bare-launcher";
  if (!testsupport::WriteFile(bare, testsupport::ReadFile(testsupport::LauncherPath()), 0755)) {
    fprintf(stderr, "cannot copy the launcher\n");
    return 1;
  }
  TimeUntil(wrappers[0], user, end_of_static_phase);  // warm the page cache for both
  TimeUntil(wrappers[1], user, end_of_static_phase);
  for (int i = 0; i < kRuns; ++i) {
    for (int w = 0; w < 2; ++w) {
      double t = TimeUntil(wrappers[w], user, end_of_static_phase);
      if (t < 0) {
        fprintf(stderr, "%s never finished its static phase\n", wrappers[w].c_str());
        return 1;
      }
      times[w].push_back(t);
    }
    floor_times.push_back(TimeUntil("/bin/true", user, ""));
    bare_times.push_back(TimeUntil(bare, user, "Could not find marker: Params"));
  }
  double small = MedianOf(times[0]);
  double large = MedianOf(times[1]);
  printf("tail start cost, median of %d runs, start to end of the static property phase:\n",
         kRuns);
  printf("  wrapper with a %-6s tail:                     %8.2f ms\n", sizes[0].label, small);
  printf("  wrapper with a %-6s tail:                     %8.2f ms\n", sizes[1].label, large);
  printf("  /bin/true (process start floor):             %8.2f ms\n", MedianOf(floor_times));
  printf("  bare launcher to its missing Params marker:     %8.2f ms\n", MedianOf(bare_times));
  printf("  ratio 200 MB / 1 MB: %.3f (goal: under 1.2)\n", large / small);
  return 0;
}
