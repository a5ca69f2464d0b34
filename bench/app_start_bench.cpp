// Time from starting an installed wrapped executable until the application's main runs, against
// starting the same application directly with "java -cp <class path> <main class>" on the same
// private JRE (goal: at most 1.10 times). The wrapped path is the launcher (no extraction: every
// version is installed) and the reference updater's Java entry point, which starts the application
// in its own JVM. Measured without a native updater in the updater folder and with one (the
// build's, or /bin/true when the build has none), to show what its background start costs.
// Runs as root; the programs run as a throwaway ordinary user. "--trace" prints one wrapped run's
// output, whose entry point lines carry the milliseconds since the entry point started; "--hold"
// prints how to start both by hand and keeps everything in place until Enter, for a profiler.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pipeline.h"
#include "marker_timer.h"
#include "support/entry_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/test_support.h"
#include "tail_writer.h"

namespace {

constexpr int kRuns = 41;
constexpr char kMarker[] = "BENCH-APP-MAIN";
constexpr char kApp[] = "Start Bench";

bool MakeApplication(const std::string& work, const std::string& folder) {
  std::string source = work + "/Hello.java";
  if (!testsupport::WriteFile(source, "package bench;\npublic final class Hello {\n"
                                      "  public static void main(String[] args) {\n"
                                      "    System.out.println(\"" + std::string(kMarker) +
                                          "\");\n  }\n}\n") ||
      !RunToCompletion({"/usr/bin/javac", "--release", "8", "-Xlint:-options", "-d",
                        work + "/classes", source}) ||
      !testsupport::MakeDirs(folder) ||
      !RunToCompletion({"/usr/bin/jar", "--create", "--file", folder + "/hello.jar", "-C",
                        work + "/classes", "."})) {
    return false;
  }
  return testsupport::WriteFile(folder + "/TessarinInUse", "") &&
         testsupport::WriteFile(folder + "/TessarinDescriptor",
                                "format=1\nmain_class=bench.Hello\nclass_path=hello.jar\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool trace = argc > 1 && strcmp(argv[1], "--trace") == 0;
  bool hold = argc > 1 && strcmp(argv[1], "--hold") == 0;
  testsupport::ThrowawayUser user;
  if (!user.ok()) {
    fprintf(stderr, "cannot create a throwaway user (run as root)\n");
    return 1;
  }
  testsupport::TempDir dir("tessarin-bench");
  const std::string master = user.home() + "/.Tessarin/Tessarin-" + kApp;
  const std::string jre = launchtest::VersionFolder(master, "jre", "17");
  const std::string app = launchtest::VersionFolder(master, kApp, "1");
  std::string updater = entrytest::InstallUpdater(master);
  // As the launcher sets up a JRE it installs: class data sharing archive dumped.
  if (updater.empty() || !MakeApplication(dir.path(), app) ||
      !RunToCompletion({"/usr/bin/jlink", "--add-modules", "java.base", "--strip-debug",
                        "--no-header-files", "--no-man-pages", "--output", jre}) ||
      !RunToCompletion({jre + "/bin/java", "-Xshare:dump"}) ||
      !testsupport::WriteFile(jre + "/TessarinInUse", "")) {
    fprintf(stderr, "cannot lay out the master folder\n");
    return 1;
  }
  std::string native = testsupport::BuildDir() + "/reference-updater/tessarin-updater";
  std::string native_label = "the build's native updater";
  if (access(native.c_str(), X_OK) != 0) {
    native = "/bin/true";
    native_label = "/bin/true as the native updater";
  }
  const std::string exe = dir / "wrapper";
  std::string error;
  if (!WriteWrappedExecutable(testsupport::LauncherPath(), launchtest::WrapperFields(kApp, "1", ""),
                              {}, {{"jre_name", "jre"}}, exe, &error)) {
    fprintf(stderr, "cannot build the wrapper: %s\n", error.c_str());
    return 1;
  }
  testsupport::ChownTree(user.home(), user.uid(), user.gid());

  const std::vector<std::string> wrapped = {exe, "-s"};
  const std::vector<std::string> direct = {jre + "/bin/java", "-cp", app + "/hello.jar",
                                           "bench.Hello"};
  const std::string native_copy = updater + "/tessarin-updater";
  auto with_native = [&](bool present) {
    unlink(native_copy.c_str());
    if (present) {
      RunToCompletion({"/bin/cp", native, native_copy});
      if (chown(native_copy.c_str(), user.uid(), user.gid()) != 0) perror("chown");
    }
  };
  // The first start makes the JRE's copy of java named after the application, as on every
  // installed system; the timed runs find it.
  with_native(false);
  if (TimeToMarker(wrapped, user, kMarker) < 0 || TimeToMarker(direct, user, kMarker) < 0) return 1;

  if (hold) {
    printf("as uid %u: HOME=%s PATH=/usr/bin:/bin %s -s\n", static_cast<unsigned>(user.uid()),
           user.home().c_str(), exe.c_str());
    printf("directly: %s/bin/java -cp %s/hello.jar bench.Hello\n", jre.c_str(), app.c_str());
    printf("press Enter to clean up\n");
    fflush(stdout);
    getchar();
    return 0;
  }
  std::vector<double> direct_ms;
  std::vector<double> plain_ms;
  std::vector<double> native_ms;
  for (int i = 0; i < kRuns; ++i) {
    direct_ms.push_back(TimeToMarker(direct, user, kMarker));
    with_native(false);
    plain_ms.push_back(TimeToMarker(wrapped, user, kMarker));
    with_native(true);
    native_ms.push_back(TimeToMarker(wrapped, user, kMarker));
  }
  if (trace) {
    std::string out;
    TimeToMarker(wrapped, user, kMarker, &out);
    printf("%s\n", out.c_str());
  }
  // On a busy machine the medians carry other programs' load; the fastest runs show the work.
  const struct {
    std::string label;
    std::vector<double>* times;
  } rows[] = {{"java -cp <class path> <main class>", &direct_ms},
              {"wrapped executable, no native updater", &plain_ms},
              {"wrapped executable, " + native_label, &native_ms}};
  printf("start to the application's main, %d runs each:       median       (ratio)   fastest      "
         "(ratio)\n", kRuns);
  double direct_median = MedianOf(direct_ms);
  double direct_min = *std::min_element(direct_ms.begin(), direct_ms.end());
  for (const auto& row : rows) {
    double median = MedianOf(*row.times);
    double fastest = *std::min_element(row.times->begin(), row.times->end());
    printf("  %-50s %8.2f ms (%.3f) %8.2f ms (%.3f)\n", row.label.c_str(), median,
           median / direct_median, fastest, fastest / direct_min);
  }
  // Each round starts all three back to back: the ratio within a round cancels the load that
  // drifts from round to round.
  std::vector<double> plain_ratio;
  std::vector<double> native_ratio;
  for (size_t i = 0; i < direct_ms.size(); ++i) {
    plain_ratio.push_back(plain_ms[i] / direct_ms[i]);
    native_ratio.push_back(native_ms[i] / direct_ms[i]);
  }
  printf("median of the ratios within each round: %.3f without, %.3f with %s\n",
         MedianOf(plain_ratio), MedianOf(native_ratio), native_label.c_str());
  printf("goal: at most 1.10 times the direct start\n");
  return 0;
}
