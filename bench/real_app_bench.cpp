// Time from starting Debian's jEdit until its main window is mapped, installed and wrapped against
// by hand: the installed launcher with "-s" (as the menu entry starts it) against "java -cp
// <jEdit's jar> org.gjt.sp.jedit.jEdit" on the same installed JRE and the same installed jEdit
// folder, alternating within each round so that the load of the shared machine drifts into both.
// The installer is built from the vendor guide's jEdit configuration and installed once, as a
// throwaway user under a private Xvfb; both sides then run as that user with jEdit's settings in
// its home. Both pass jEdit's own "-noserver": every start is a new editor, none hands its files
// to a running one, and a killed editor leaves no server file behind for the next. A window is
// "there" when the X server reports it mapped, found by polling every 20 ms.
// Runs as root (it makes a throwaway user); "--rounds N" sets the rounds (default 7).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pipeline.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/pack_fixtures.h"
#include "support/real_app_fixtures.h"
#include "support/test_support.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace {

constexpr int kWindowTimeoutMs = 120000;

// Starts argv as the user and returns the milliseconds until jEdit's main window is mapped, then
// ends the process group and waits until the window is gone; -1 when no window appeared.
double TimeToWindow(const std::vector<std::string>& argv, const testsupport::RunOptions& options,
                    testsupport::XClient& client, const std::string& output) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = offlinetest::StartProcess(argv, options, output);
  if (pid <= 0) return -1;
  testsupport::XWindowId window = realapp::WaitForJeditWindow(client, kWindowTimeoutMs);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (window == 0) {
    fprintf(stderr, "no jEdit window from %s:\n%s\n", argv[0].c_str(),
            testsupport::ReadFile(output).c_str());
    return -1;
  }
  client.WaitUntilGone(window, 10000);
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  if (rounds < 1) rounds = 1;
  if (!realapp::JeditInstalled()) {
    fprintf(stderr, "Debian's jedit package is not installed (scripts/setup.sh installs it)\n");
    return 1;
  }
  testsupport::ThrowawayUser user;
  if (!user.ok()) {
    fprintf(stderr, "cannot create a throwaway user (run as root)\n");
    return 1;
  }
  testsupport::TempDir dir("tessarin-bench-real-app");
  std::string error;
  std::string config;
  if (!realapp::MakeJeditJre(dir / "jre", &error) ||
      (config = realapp::StageJeditRelease(dir / "stage", dir / "jre", &error)).empty()) {
    fprintf(stderr, "cannot stage jEdit: %s\n", error.c_str());
    return 1;
  }
  const std::string exe = dir / "jEdit-installer";
  testsupport::RunResult built = packtest::RunPack({"build", config, exe}, 900);
  if (built.exit_status != 0) {
    fprintf(stderr, "cannot build the installer: %s\n", built.err.c_str());
    return 1;
  }
  testsupport::Xvfb x;
  testsupport::XClient client(x.display());
  if (!x.ok() || !client.ok()) {
    fprintf(stderr, "no X server: %s\n", x.error().c_str());
    return 1;
  }
  testsupport::ChownTree(user.home(), user.uid(), user.gid());
  testsupport::RunOptions options = user.Options();
  options.env.push_back(x.DisplayEnv());
  options.unset_env = {"XAUTHORITY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  const std::string output = dir / "output";

  // The install (timed too, for the record), then one untimed start of each side: jEdit's first
  // start in a home writes its settings folder, and the launcher's makes the JRE's copy of java
  // named after the application.
  const std::string master = user.home() + "/" + realapp::kJeditMasterFolder;
  double install_ms = TimeToWindow({exe, "-s", "-noserver"}, options, client, output);
  const std::string jre = launchtest::VersionFolder(master, "jeditjre", "17");
  const std::string app = launchtest::VersionFolder(master, "jEdit", "1");
  const std::vector<std::string> wrapped = {master + "/TessarinLauncher", "-s", "-noserver"};
  const std::vector<std::string> direct = {jre + "/bin/java", "-cp", app + "/jedit.jar",
                                           realapp::kJeditMainClass, "-noserver"};
  if (install_ms < 0 || TimeToWindow(wrapped, options, client, output) < 0 ||
      TimeToWindow(direct, options, client, output) < 0) {
    return 1;
  }

  std::vector<double> wrapped_ms;
  std::vector<double> direct_ms;
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which side goes first, so that neither always follows the other's exit.
    double d = -1;
    double w = -1;
    if (i % 2 == 0) {
      d = TimeToWindow(direct, options, client, output);
      w = TimeToWindow(wrapped, options, client, output);
    } else {
      w = TimeToWindow(wrapped, options, client, output);
      d = TimeToWindow(direct, options, client, output);
    }
    if (d < 0 || w < 0) return 1;
    direct_ms.push_back(d);
    wrapped_ms.push_back(w);
    ratios.push_back(w / d);
  }

  printf("jEdit from start to its main window, %d rounds:         median      fastest\n", rounds);
  const struct {
    const char* label;
    std::vector<double>* times;
  } rows[] = {{"java -cp jedit.jar org.gjt.sp.jedit.jEdit", &direct_ms},
              {"installed launcher -s (the menu entry's start)", &wrapped_ms}};
  for (const auto& row : rows) {
    printf("  %-48s %8.0f ms %8.0f ms\n", row.label, MedianOf(*row.times),
           *std::min_element(row.times->begin(), row.times->end()));
  }
  printf("ratio, installed over java -cp: median of the rounds' ratios %.3f, of the medians %.3f,"
         " of the fastest %.3f\n",
         MedianOf(ratios), MedianOf(wrapped_ms) / MedianOf(direct_ms),
         *std::min_element(wrapped_ms.begin(), wrapped_ms.end()) /
             *std::min_element(direct_ms.begin(), direct_ms.end()));
  printf("first start of the installer (install, then jEdit): %.0f ms; installer %.1f MB\n",
         install_ms, FileSizeMb(exe));
  return 0;
}
