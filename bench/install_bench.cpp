// An offline install end to end, and what flushing it to disk costs. The payload is a JRE made
// with jlink from the system JDK (about 70 MB) with a small updater and application, packed once
// as an offline wrapper (signed archives, LZMA preset 6, as the packing tool ships them) and once
// as a tar of the same three folders compressed with xz -6. In one run, interleaved, it times:
//   xz -dc payload.tar.xz | tar x            (the standard tools unpacking the same payload)
//   the same, then every file and folder flushed to disk (like for like with our install)
//   the launcher binary, prepare-only install as an ordinary user (flushes before each rename)
//   the launcher's run flow in a forked child with the flush on, and with it off
// and reports the flush's cost and our install against the standard tools as ratios. With
// "--against LAUNCHER", the same wrapper tail is also put behind another launcher binary (a build
// of the same sources by another compiler, for instance) and installed in the same rounds, so that
// the two binaries show as a ratio: wall time, and the processor time of the launcher process
// alone and with the children it waited for (the class data dump's JVM). Two parts of
// each install are read from its own log (each line carries the milliseconds since the previous
// one): the class data dump of the new JRE ("bin/java -Xshare:dump", work the tar does not do),
// and the flushes (the line that follows each flush is the rename's first line; the same lines
// of the runs without the flush give what they hold besides it). Each run starts
// after a global sync, so that no earlier run's writeback is charged to it.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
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
#include "tail_reader.h"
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

// The same wrapper on another launcher binary: that launcher's image followed by the wrapper's
// tail byte for byte (a launcher finds its tail by the marker, wherever its own image ends).
bool RebaseWrapper(const std::string& wrapper, const std::string& launcher,
                   const std::string& out) {
  WrappedExecutableInfo info;
  std::string error;
  if (!ReadWrappedExecutable(wrapper, &info, &error)) {
    fprintf(stderr, "%s: %s\n", wrapper.c_str(), error.c_str());
    return false;
  }
  std::string image = testsupport::ReadFile(launcher);
  if (image.empty()) {
    fprintf(stderr, "cannot read %s\n", launcher.c_str());
    return false;
  }
  const std::string partial = out + ".partial";
  FILE* in = fopen(wrapper.c_str(), "rbe");
  FILE* to = fopen(partial.c_str(), "wbe");
  bool ok = in != nullptr && to != nullptr &&
            fseeko(in, static_cast<off_t>(info.tail_marker_offset), SEEK_SET) == 0 &&
            fwrite(image.data(), 1, image.size(), to) == image.size();
  std::vector<char> chunk(1 << 20);
  size_t got;
  while (ok && (got = fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    ok = fwrite(chunk.data(), 1, got, to) == got;
  }
  ok = ok && ferror(in) == 0;
  if (in != nullptr) fclose(in);
  if (to != nullptr && fclose(to) != 0) ok = false;
  // An image that held the marker itself would make the launcher read a tail that is not there.
  WrappedExecutableInfo rebased;
  ok = ok && chmod(partial.c_str(), 0755) == 0 && rename(partial.c_str(), out.c_str()) == 0 &&
       ReadWrappedExecutable(out, &rebased, &error) && rebased.tail_marker_offset == image.size();
  if (!ok) fprintf(stderr, "cannot put the wrapper's tail behind %s\n", launcher.c_str());
  return ok;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double TimevalSeconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// One install: its wall time and, from its log, the class data dump's and the flushes' share.
struct Install {
  double seconds = -1;  // -1: the install failed
  double dump_seconds = 0;
  double flush_seconds = 0;
  // Processor time (user and system) of the launcher process alone, and with the children it
  // waited for (the class data dump's JVM); measured for the launcher binary only.
  double cpu_own_seconds = 0;
  double cpu_all_seconds = 0;
};

// The processor time (user and system) of a process that has finished but is not yet reaped,
// without its children's: fields 14 and 15 of /proc/<pid>/stat, in clock ticks. -1 when unknown.
double OwnProcessorSeconds(pid_t pid) {
  std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  // After the name: state (field 3), then fields 4 onwards.
  std::vector<std::string> fields;
  size_t at = name_end + 2;
  while (at < stat.size() && fields.size() < 13) {
    size_t space = stat.find(' ', at);
    if (space == std::string::npos) space = stat.size();
    fields.push_back(stat.substr(at, space - at));
    at = space + 1;
  }
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (strtod(fields[11].c_str(), nullptr) + strtod(fields[12].c_str(), nullptr)) / ticks;
}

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

// A launcher binary's prepare-only install as the user, its output in log_path.
Install InstallWithBinary(const std::string& wrapper, const testsupport::ThrowawayUser& user,
                          const std::string& log_path) {
  Install install;
  std::vector<std::string> env = user.Options().env;
  fflush(stdout);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_in, 0);
    dup2(log, 1);
    dup2(log, 2);
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
      _exit(126);
    }
    for (std::string& e : env) putenv(e.data());
    unsetenv("DISPLAY");
    execl(wrapper.c_str(), wrapper.c_str(), "-s", "TSPREPARE_FOR_LAUNCH_ONLY",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return install;
  // Waits without reaping first: until it is reaped, the finished process's own processor time
  // can still be read apart from that of the children it waited for.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  double seconds = Seconds(start);
  double own = OwnProcessorSeconds(pid);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  std::string log = testsupport::ReadFile(log_path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed:\n%s\n", wrapper.c_str(), log.c_str());
    return install;
  }
  install.seconds = seconds;
  install.cpu_own_seconds = own;
  install.cpu_all_seconds = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
  ReadLog(log, &install);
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

// A launcher binary's installs, each series over the rounds.
struct BinaryRuns {
  Timings wall;
  Timings work{"  without the dump", {}};
  Timings cpu_own{"  processor, launcher alone", {}};
  Timings cpu_all{"  processor, with the dump", {}};
};

}  // namespace

int main(int argc, char** argv) {
  std::string other_launcher;
  int rounds = kRounds;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
      other_launcher = argv[++i];
    } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      rounds = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--against LAUNCHER] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  std::string cache = testsupport::BuildDir() + "/" + kCacheName;
  std::string wrapper;
  if (!PreparePayload(cache, &wrapper)) return 1;
  const std::string other_wrapper = cache + "/wrapper-against";
  if (!other_launcher.empty() && !RebaseWrapper(wrapper, other_launcher, other_wrapper)) return 1;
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
  BinaryRuns binary{{"launcher binary (flush on)", {}}};
  BinaryRuns other{{"other launcher binary (flush on)", {}}};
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
  auto record_binary = [&](BinaryRuns* runs, const Install& install) {
    if (install.seconds >= 0) {
      runs->cpu_own.seconds.push_back(install.cpu_own_seconds);
      runs->cpu_all.seconds.push_back(install.cpu_all_seconds);
    }
    return record(&runs->work, nullptr, install);
  };
  for (int round = 0; round < rounds; ++round) {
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
        {&binary.wall,
         [&] {
           return record_binary(&binary, InstallWithBinary(wrapper, user, logs / "binary.log"));
         }},
    };
    if (!other_launcher.empty()) {
      steps.push_back({&other.wall, [&] {
                         return record_binary(
                             &other, InstallWithBinary(other_wrapper, user, logs / "other.log"));
                       }});
    }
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

  printf("Offline install of a jlink JRE (%s), %d rounds, medians:\n", kModules, rounds);
  std::vector<const Timings*> rows = {&tar, &tar_flush, &binary.wall};
  if (!other_launcher.empty()) rows.push_back(&other.wall);
  for (const Timings* s : {&on, &off, &on_work, &off_work, &dump, &on_flush, &off_flush}) {
    rows.push_back(s);
  }
  for (const Timings* s : rows) printf("  %-36s %8.3f s\n", s->name, s->Median());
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
         binary.wall.Median() / tar.Median());
  if (!other_launcher.empty()) {
    printf("Against %s (the same tail, same rounds), medians:\n", other_launcher.c_str());
    printf("  %-30s %10s %10s %8s\n", "", "this", "other", "ratio");
    for (auto [mine, theirs] : {std::pair{&binary.wall, &other.wall},
                                {&binary.work, &other.work},
                                {&binary.cpu_own, &other.cpu_own},
                                {&binary.cpu_all, &other.cpu_all}}) {
      const char* label = mine == &binary.wall ? "wall" : mine->name + 2;  // without the indent
      printf("  %-30s %8.3f s %8.3f s %8.3f\n", label, mine->Median(), theirs->Median(),
             mine->Median() / theirs->Median());
    }
  }
  return 0;
}
