// The launcher's own cost on its most common path: an installed application whose versions are
// current, started through a wrapper, until the JVM is spawned. The private JRE's bin/java is a
// stand-in script that prints a marker and exits at once, so the figure is the launcher's work
// (tail and Params reading, the decision, the launch file, the launch properties, the spawn) plus
// one start of the stand-in. Measured for a wrapper with a 1 MB and one with a 200 MB tail (the
// tail is never read on this path, so the ratio should stay near 1; goal: under 1.2) and against
// starting the stand-in directly (goal: within a few milliseconds). With "--against LAUNCHER",
// the 1 MB wrapper is also built on another launcher binary (an earlier build, for instance) and
// timed in the same runs, so that a change to this path shows as a ratio between the two.
// Runs as root; the wrappers run as a throwaway ordinary user with "-s".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launch_file_writer.h"
#include "bench_pipeline.h"
#include "marker_timer.h"
#include "support/launch_fixtures.h"
#include "support/test_support.h"
#include "tail_writer.h"

namespace {

constexpr int kDefaultRuns = 31;
constexpr char kMarker[] = "STANDIN-STARTED";

}  // namespace

// With "--trace", also prints the log of one run of the 200 MB wrapper (each line carries the
// milliseconds since the previous one), to see where the time goes. With "--hold", prints how to
// start the wrappers by hand and keeps everything in place until Enter, for a profiler. "--runs N"
// takes the medians over N runs instead of 31 (more runs even out a busy machine).
int main(int argc, char** argv) {
  bool trace = false;
  bool hold = false;
  int runs = kDefaultRuns;
  std::string other_launcher;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--trace") == 0) {
      trace = true;
    } else if (strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else if (strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
      other_launcher = argv[++i];
    } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      runs = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--trace | --hold] [--against LAUNCHER] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  testsupport::ThrowawayUser user;
  if (!user.ok()) {
    fprintf(stderr, "cannot create a throwaway user (run as root)\n");
    return 1;
  }
  testsupport::TempDir dir("tessarin-bench");
  const std::string app = "Bench App";
  const std::string master = user.home() + "/.Tessarin/Tessarin-" + app;
  const std::string stand_in = "#!/bin/sh\necho " + std::string(kMarker) + "\n";
  std::string jre = launchtest::VersionFolder(master, "jre", "8");
  if (!launchtest::InstallUpdater(master, "5", launchtest::SimpleLaunchSpec()) ||
      !launchtest::InstallStandInJre(master, "jre", "8", launchtest::JreShape::kModules,
                                     dir / "unused") ||
      !testsupport::WriteFile(jre + "/bin/java", stand_in, 0755)) {
    fprintf(stderr, "cannot lay out the master folder\n");
    return 1;
  }
  const std::string direct = dir / "stand-in";
  testsupport::WriteFile(direct, stand_in, 0755);

  const struct {
    const char* label;
    size_t payload;
  } sizes[] = {{"1 MB", 1u << 20}, {"200 MB", 200u << 20}};
  // wrappers[0] and [1]: this build's launcher with each tail; [2]: the other launcher (if any)
  // with the 1 MB tail.
  std::vector<std::string> wrappers;
  auto build_wrapper = [&](const std::string& launcher, const std::string& payload,
                           const std::string& exe) {
    TailEntry entry;
    entry.path = "archive";
    entry.data_file = payload;
    std::string error;
    if (!WriteWrappedExecutable(launcher, launchtest::WrapperFields(app, "5", ""), {entry},
                                {{"jre_name", "jre"}}, exe, &error)) {
      fprintf(stderr, "cannot build %s: %s\n", exe.c_str(), error.c_str());
      return false;
    }
    wrappers.push_back(exe);
    return true;
  };
  for (const auto& s : sizes) {
    std::string payload = dir / ("payload-" + std::to_string(s.payload));
    if (!WriteVariedBytes(payload, s.payload)) {
      fprintf(stderr, "cannot write %s\n", payload.c_str());
      return 1;
    }
    if (!build_wrapper(testsupport::LauncherPath(), payload,
                       dir / ("wrapper-" + std::to_string(s.payload)))) {
      return 1;
    }
  }
  if (!other_launcher.empty() &&
      !build_wrapper(other_launcher, dir / ("payload-" + std::to_string(sizes[0].payload)),
                     dir / "wrapper-other")) {
    return 1;
  }
  testsupport::ChownTree(user.home(), user.uid(), user.gid());

  // The first run creates the standard folders and the bin/<App Name> copy; later runs find
  // them, as every start of an installed application does.
  for (const std::string& exe : wrappers) {
    if (TimeToMarker({exe, "-s"}, user, kMarker) < 0) return 1;
  }
  if (hold) {
    for (const std::string& exe : wrappers) {
      printf("as uid %u: HOME=%s PATH=/usr/bin:/bin %s -s\n", static_cast<unsigned>(user.uid()),
             user.home().c_str(), exe.c_str());
    }
    printf("press Enter to clean up\n");
    fflush(stdout);
    getchar();
    return 0;
  }
  std::vector<double> times[3];
  std::vector<double> cpu[3];
  std::vector<double> direct_times;
  std::vector<double> direct_cpu;
  for (int i = 0; i < runs; ++i) {
    double c = 0;
    // The order turns from run to run, so that no wrapper always follows the same one.
    for (size_t k = 0; k < wrappers.size(); ++k) {
      size_t w = (k + static_cast<size_t>(i)) % wrappers.size();
      double t = TimeToMarker({wrappers[w], "-s"}, user, kMarker, nullptr, &c);
      if (t < 0) return 1;
      times[w].push_back(t);
      cpu[w].push_back(c);
    }
    direct_times.push_back(TimeToMarker({direct, "-s"}, user, kMarker, nullptr, &c));
    direct_cpu.push_back(c);
  }
  if (trace) {
    std::string out;
    TimeToMarker({wrappers[1], "-s"}, user, kMarker, &out);
    printf("%s\n", out.c_str());
  }
  double small = MedianOf(times[0]);
  double large = MedianOf(times[1]);
  double floor = MedianOf(direct_times);
  printf("launch without extraction, median of %d runs, start to the stand-in JVM running:\n",
         runs);
  printf("  wrapper with a %-6s tail:            %8.2f ms\n", sizes[0].label, small);
  printf("  wrapper with a %-6s tail:            %8.2f ms\n", sizes[1].label, large);
  printf("  stand-in started directly:            %8.2f ms\n", floor);
  printf("  ratio 200 MB / 1 MB: %.3f (goal: under 1.2)\n", large / small);
  printf("  launcher's own cost over the direct start: %.2f ms (1 MB), %.2f ms (200 MB)\n",
         small - floor, large - floor);
  // Wall-clock figures include waiting for a processor on a busy machine; processor time does not.
  printf("processor time (user + system), median:\n");
  printf("  launcher, %-6s tail (stand-in excluded): %6.2f ms\n", sizes[0].label,
         MedianOf(cpu[0]));
  printf("  launcher, %-6s tail (stand-in excluded): %6.2f ms\n", sizes[1].label,
         MedianOf(cpu[1]));
  printf("  stand-in started directly:                 %6.2f ms\n", MedianOf(direct_cpu));
  if (!other_launcher.empty()) {
    double other = MedianOf(times[2]);
    printf("against %s (1 MB tail, same runs):\n", other_launcher.c_str());
    printf("  other launcher: %8.2f ms wall, %6.2f ms processor\n", other, MedianOf(cpu[2]));
    printf("  ratio this / other: %.3f wall, %.3f processor\n", small / other,
           MedianOf(cpu[0]) / MedianOf(cpu[2]));
    printf("  launcher's own cost, this / other: %.3f\n", (small - floor) / (other - floor));
  }
  return 0;
}
