/*
 * Runs a pipeline's programs as direct children joined by pipes, with no shell between them to add
 * its own time. RunPipeline starts them left to right, then reaps each with wait4 and folds its
 * usage into one Measure. A Series collects such Measures through Add and reduces them to medians
 * when printed. The remaining helpers run a single command or deal with files.
 */
#include "bench_pipeline.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/test_support.h"

extern char** environ;

using Clock = std::chrono::steady_clock;

Measure RunPipeline(const std::vector<std::vector<std::string>>& commands) {
  Measure m;
  std::vector<pid_t> pids;
  int previous = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int null_err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < commands.size(); ++i) {
    int next[2] = {-1, -1};
    int out;
    if (i + 1 < commands.size()) {
      if (pipe2(next, O_CLOEXEC) != 0) return m;
      out = next[1];
    } else {
      out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, previous, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, null_err, 2);
    std::vector<char*> argv;
    for (const std::string& a : commands[i]) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so each command's first word must be a path. The dup2
    // copies on 0, 1 and 2 lose the close-on-exec flag, so they alone of the descriptors opened
    // here survive into the program.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      pids.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies: a reader sees end of file only once every write end of its
    // pipe is closed, and would otherwise wait forever.
    close(previous);
    close(out);
    previous = next[0];
  }
  close(null_err);
  m.status = pids.size() == commands.size() ? 0 : 1;
  for (pid_t pid : pids) {
    int status = 0;
    struct rusage usage;
    // Usage comes from each child's own wait4, since RUSAGE_CHILDREN would also carry the children
    // of earlier runs.
    wait4(pid, &status, 0, &usage);
    m.peak_kb = std::max(m.peak_kb, usage.ru_maxrss);
    m.cpu_seconds += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.status = 1;
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return m;
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  // For example 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 2 gives 3.
  return values[values.size() / 2];
}

void Series::Add(const Measure& m) {
  // Never reset: one failed run marks the whole series, while its times still enter the medians.
  if (m.status != 0) failed = true;
  seconds.push_back(m.seconds);
  cpu_seconds.push_back(m.cpu_seconds);
  peak_kb = std::max(peak_kb, m.peak_kb);
}

double Series::Median() const { return MedianOf(seconds); }
double Series::CpuMedian() const { return MedianOf(cpu_seconds); }
// Needs at least one Add before it, and so does Print.
double Series::Min() const { return *std::min_element(seconds.begin(), seconds.end()); }

void Series::Print() const {
  printf("  %-34s median %6.3f s  min %6.3f s  cpu %6.3f s  peak RSS %5.1f MB%s\n", name,
         Median(), Min(), CpuMedian(), peak_kb / 1024.0, failed ? "  (FAILED)" : "");
}

bool RunToCompletion(const std::vector<std::string>& argv, int timeout_seconds) {
  testsupport::RunOptions options;
  options.timeout_seconds = timeout_seconds;
  testsupport::RunResult r = testsupport::RunProcess(argv, options);
  if (r.exit_status != 0) {
    fprintf(stderr, "failed: %s\n%s%s\n", argv[0].c_str(), r.out.c_str(), r.err.c_str());
    return false;
  }
  return true;
}

double FileSizeMb(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size / 1e6 : -1.0;
}

std::string SelfExecutable() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  return std::string(self, static_cast<size_t>(n));
}

bool WriteVariedBytes(const std::string& path, size_t size) {
  std::string block(1 << 20, '\0');
  // The xorshift state must not start at zero, where it would stay; a fixed seed gives the same
  // bytes each time.
  uint32_t x = 2463534242u;
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  FILE* f = fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  bool ok = true;
  for (size_t written = 0; ok && written < size; written += block.size()) {
    // With 1.5 MiB the second pass writes only the remaining 524288 bytes.
    const size_t count = std::min(block.size(), size - written);
    ok = fwrite(block.data(), 1, count, f) == count;
  }
  // Closes even after a failed write; buffered data may fail to reach the file only here.
  return fclose(f) == 0 && ok;
}
