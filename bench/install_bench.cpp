// An offline install end to end, and what flushing it to disk costs. The payload is a JRE made
// with jlink from the system JDK (about 70 MB) with a small updater and application, packed once
// as an offline wrapper (signed archives, LZMA preset 6, as the packing tool ships them) and once
// as a tar of the same three folders compressed with xz -6. In one run, interleaved, it times:
//   xz -dc payload.tar.xz | tar x            (the standard tools unpacking the same payload)
//   the same, then every file and folder flushed to disk (like for like with our install)
//   the launcher binary, prepare-only install as an ordinary user (flushes before each rename)
//   the launcher's run flow in a forked child with the flush on, and with it off
// and reports the flush's cost and our install against the standard tools as ratios. Two parts of
// each install are read from its own log (each line carries the milliseconds since the previous
// one): the class data dump of the new JRE ("bin/java -Xshare:dump", work the tar does not do),
// and the flushes (the line that follows each flush is the rename's first line; the same lines
// of the runs without the flush give what they hold besides it). Each run starts
// after a global sync, so that no earlier run's writeback is charged to it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_pipeline.h"
#include "core/run_flow.h"
#include "launch_file_writer.h"
#include "layout/durable_tree.h"
#include "signing.h"
#include "support/archive_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kModules[] =
    "java.base,java.logging,java.xml,java.naming,java.sql,java.management,jdk.unsupported,"
    "jdk.crypto.ec,java.scripting,java.net.http";
const char kCacheName[] = "bench-cache/install-v1";
const char kApp[] = "Bench App";
constexpr int kRounds = 5;

bool Run(const std::vector<std::string>& argv) {
  testsupport::RunOptions options;
  options.timeout_seconds = 1800;
  testsupport::RunResult r = testsupport::RunProcess(argv, options);
  if (r.exit_status != 0) {
    fprintf(stderr, "failed: %s\n%s%s\n", argv[0].c_str(), r.out.c_str(), r.err.c_str());
    return false;
  }
  return true;
}

bool NewerThan(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0) return true;
  if (stat(b.c_str(), &sb) != 0) return true;
  return sa.st_mtime > sb.st_mtime;
}

// The three folders (jlink once), their tar.xz, and the offline wrapper around the current
// launcher (rebuilt when the launcher is newer than it).
bool PreparePayload(const std::string& cache, std::string* wrapper) {
  std::string jre = cache + "/payload/jre";
  if (testsupport::ReadFile(cache + "/ready") != kModules) {
    printf("Building the payload in %s (jlink and xz, once)...\n", cache.c_str());
    fflush(stdout);
    testsupport::RemoveTree(cache);
    if (!testsupport::MakeDirs(cache + "/payload") ||
        !offlinetest::MakeUpdaterFolder(cache + "/payload/updater") ||
        !offlinetest::MakeAppFolder(cache + "/payload/app") ||
        !testsupport::WriteFile(cache + "/splash.png", offlinetest::SplashPngBytes()) ||
        !Run({"/usr/bin/jlink", "--add-modules", kModules, "--output", jre}) ||
        !Run({"/bin/sh", "-c",
              "tar -C '" + cache + "/payload' -cf - . | xz -6 > '" + cache + "/payload.tar.xz'"}) ||
        !testsupport::WriteFile(cache + "/ready", kModules)) {
      return false;
    }
  }
  *wrapper = cache + "/wrapper";
  if (!NewerThan(testsupport::LauncherPath(), *wrapper)) return true;
  printf("Packing the offline wrapper (LZMA preset 6)...\n");
  fflush(stdout);
  WrapperDescription d;
  d.launcher_path = testsupport::LauncherPath();
  d.fields.app_name = kApp;
  d.fields.gu_version = "5";
  d.fields.jre_version = "17";
  d.fields.app_version = "3";
  d.fields.install_type = "perm_user";
  d.updater_folder = cache + "/payload/updater";
  d.launch_settings = LaunchFileSpec{};
  d.launch_settings->main_class = "com.example.Updater";
  d.launch_settings->class_path = {"updater.jar"};
  d.jre_folder = jre;
  d.app_folder = cache + "/payload/app";
  d.splash_png = cache + "/splash.png";
  d.signing_key = &testsupport::TestSigningKey();
  d.params = {{"jre_name", "jre"}};
  std::string error;
  if (!BuildWrappedExecutable(d, *wrapper, &error)) {
    fprintf(stderr, "packing failed: %s\n", error.c_str());
    return false;
  }
  return true;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One install: its wall time and, from its log, the class data dump's and the flushes' share.
struct Install {
  double seconds = -1;  // -1: the install failed
  double dump_seconds = 0;
  double flush_seconds = 0;
};

// The milliseconds prefix of a log line ("+<ms> "), or -1 for a line without one.
long LinePrefixMs(const std::string& line) {
  if (line.size() < 2 || line[0] != '+' || !isdigit(static_cast<unsigned char>(line[1]))) return -1;
  return strtol(line.c_str() + 1, nullptr, 10);
}

void ReadLog(const std::string& out, Install* install) {
  std::vector<std::string> lines = testsupport::SplitLines(out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // From the dump's announcement to the next step: the spawner's lines in between carry the
    // dump's duration.
    if (line.find("[Extractor] Regenerating jsa...") != std::string::npos) {
      for (size_t j = i + 1; j < lines.size(); ++j) {
        install->dump_seconds += std::max(0L, LinePrefixMs(lines[j])) / 1000.0;
        if (lines[j].find("[Extractor] Creating unrestricted directory") != std::string::npos) {
          break;
        }
      }
    }
    // Rename's first line comes right after the flush of the folder it moves.
    if (line.find("[Extractor] Working dir is") != std::string::npos) {
      install->flush_seconds += std::max(0L, LinePrefixMs(line)) / 1000.0;
    }
  }
}

// The run flow of the launcher in a forked child running as the user, prepare-only, with the
// flush switched as asked.
Install InstallInProcess(const std::string& wrapper, const testsupport::ThrowawayUser& user,
                         bool flush, const std::string& log_path) {
  Install install;
  fflush(stdout);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(log, 1);
    dup2(log, 2);
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
      _exit(126);
    }
    setenv("HOME", user.home().c_str(), 1);
    unsetenv("DISPLAY");
    g_flush_before_rename = flush;
    static char switch_s[] = "-s";
    static char prepare[] = "TSPREPARE_FOR_LAUNCH_ONLY";
    static std::string program;
    program = wrapper;
    static char* argv[] = {program.data(), switch_s, prepare, nullptr};
    RunFlow(argv[0], 2, argv + 1, 3, argv, true);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return install;
  install.seconds = seconds;
  ReadLog(testsupport::ReadFile(log_path), &install);
  return install;
}

Install InstallWithBinary(const std::string& wrapper, const testsupport::ThrowawayUser& user) {
  Install install;
  testsupport::RunOptions options = user.Options();
  options.unset_env = {"DISPLAY"};
  options.drain_seconds = 0;
  options.timeout_seconds = 600;
  Clock::time_point start = Clock::now();
  testsupport::RunResult r =
      testsupport::RunProcess({wrapper, "-s", "TSPREPARE_FOR_LAUNCH_ONLY"}, options);
  double seconds = Seconds(start);
  if (r.exit_status != 0) {
    fprintf(stderr, "launcher failed:\n%s\n", r.out.c_str());
    return install;
  }
  install.seconds = seconds;
  ReadLog(r.out, &install);
  return install;
}

double Untar(const std::string& tarball, const std::string& out, bool flush) {
  testsupport::RemoveTree(out);
  testsupport::MakeDirs(out);
  Clock::time_point start = Clock::now();
  if (!Run({"/bin/sh", "-c", "xz -dc '" + tarball + "' | tar -x -C '" + out + "'"})) return -1;
  std::string error;
  if (flush && !SyncTree(out.c_str(), &error)) {
    fprintf(stderr, "flush failed: %s\n", error.c_str());
    return -1;
  }
  return Seconds(start);
}

struct Timings {
  const char* name;
  std::vector<double> seconds;
  double Median() const { return MedianOf(seconds); }
};

}  // namespace

int main() {
  std::string cache = testsupport::BuildDir() + "/" + kCacheName;
  std::string wrapper;
  if (!PreparePayload(cache, &wrapper)) return 1;
  testsupport::ThrowawayUser user;
  if (!user.ok()) {
    fprintf(stderr, "cannot make a throwaway user (run as root)\n");
    return 1;
  }
  const std::string master = user.home() + "/.Tessarin";
  const std::string untarred = user.home() + "/untarred";
  testsupport::TempDir logs("tessarin-bench-logs");

  Timings tar{"xz -dc | tar x", {}};
  Timings tar_flush{"xz -dc | tar x, then flushed", {}};
  Timings binary{"launcher binary (flush on)", {}};
  Timings on{"run flow, flush on", {}};
  Timings off{"run flow, flush off", {}};
  // Derived from the installs' logs.
  Timings on_work{"  flush on, without the dump", {}};
  Timings off_work{"  flush off, without the dump", {}};
  Timings dump{"  class data dump (in the install)", {}};
  Timings on_flush{"  flushing, flush on", {}};
  Timings off_flush{"  the same lines, flush off", {}};
  auto fresh = [&] {
    testsupport::RemoveTree(master);
    testsupport::RemoveTree(untarred);
    testsupport::ChownTree(user.home(), user.uid(), user.gid());
    sync();
  };
  // Keeps an install's log-derived parts; returns its wall time for the step's own series.
  auto record = [&](Timings* work, Timings* flushing, const Install& install) {
    if (install.seconds < 0) return -1.0;
    if (work != nullptr) work->seconds.push_back(install.seconds - install.dump_seconds);
    if (flushing != nullptr) flushing->seconds.push_back(install.flush_seconds);
    dump.seconds.push_back(install.dump_seconds);
    return install.seconds;
  };
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::pair<Timings*, std::function<double()>>> steps = {
        {&tar, [&] { return Untar(cache + "/payload.tar.xz", untarred, false); }},
        {&off,
         [&] {
           return record(&off_work, &off_flush,
                         InstallInProcess(wrapper, user, false, logs / "off.log"));
         }},
        {&tar_flush, [&] { return Untar(cache + "/payload.tar.xz", untarred, true); }},
        {&on,
         [&] {
           return record(&on_work, &on_flush,
                         InstallInProcess(wrapper, user, true, logs / "on.log"));
         }},
        {&binary, [&] { return record(nullptr, nullptr, InstallWithBinary(wrapper, user)); }},
    };
    // Alternate the order, so that neither side always runs on a warmer machine.
    if (round % 2 == 1) std::reverse(steps.begin(), steps.end());
    for (auto& [series, step] : steps) {
      fresh();
      double s = step();
      if (s < 0) {
        fprintf(stderr, "%s failed\n", series->name);
        return 1;
      }
      series->seconds.push_back(s);
    }
  }

  printf("Offline install of a jlink JRE (%s), %d rounds, medians:\n", kModules, kRounds);
  for (const Timings* s :
       {&tar, &tar_flush, &binary, &on, &off, &on_work, &off_work, &dump, &on_flush, &off_flush}) {
    printf("  %-36s %8.3f s\n", s->name, s->Median());
  }
  double flush_cost = on_flush.Median() - off_flush.Median();
  printf(
      "Flush before rename, from the logs: +%.3f s, x%.2f of the install without it (dump "
      "excluded)\n",
      flush_cost, off_work.Median() > 0 ? (off_work.Median() + flush_cost) / off_work.Median() : 0);
  printf("Flush before rename, wall time:     %+.3f s, x%.2f (noisy on a shared machine)\n",
         on_work.Median() - off_work.Median(), on_work.Median() / off_work.Median());
  printf("Flush after tar:     +%.3f s, x%.2f of the tar without it\n",
         tar_flush.Median() - tar.Median(), tar_flush.Median() / tar.Median());
  printf("Ours (dump excluded) vs xz | tar: no flush x%.2f, both flushed x%.2f\n",
         off_work.Median() / tar.Median(), on_work.Median() / tar_flush.Median());
  printf("Ours end to end (binary, dump included) vs xz | tar: x%.2f\n",
         binary.Median() / tar.Median());
  return 0;
}
