#include "core/entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diagnostics.h"
#include "core/failure_report.h"
#include "core/own_install_type.h"
#include "core/run_flow.h"
#include "elevate/elevate.h"
#include "elevate/elevation_command.h"
#include "layout/install_layout.h"
#include "splash/failure_window.h"

namespace {

const char* EnvOrEmpty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// The switches dispatched below, in the same argument-count conditions.
bool IsDiagnosticSwitch(int argc, char** argv) {
  const char* first = argv[1];
  if (argc > 2 && (strcmp(first, "--quillmarsh-extracttest") == 0 ||
                   strcmp(first, "--quillmarsh-downloadtest2") == 0 ||
                   strcmp(first, "--quillmarsh-downloadtest") == 0)) {
    return true;
  }
  return strcmp(first, "--test-macos-arch") == 0 || strcmp(first, "-TESTSPLASH") == 0;
}

// Whether an ordinary user's start without "-s" is rerun as root. Only an install for all users
// writes where an ordinary user cannot. A per-user install never needs root, and an elevated copy
// would do harm: it takes its home from the real user id, root's, and would install the user's
// application into root's home. A file whose install type cannot be read (no tail, a damaged
// one) is not elevated either: asking for a password would only have root fail on the same
// file, while the run flow, which reads it next, ends with its own message (the diagnostic
// switches, which read no tail, run as the user). The type is read from the file the run flow
// reads (argument 0), as that run would read it.
bool InstallsForAllUsers(const char* program_path) {
  std::string install_type;
  if (!ReadTailInstallType(program_path, &install_type)) {
    printf("[Runner] Unable to read the install type from %s; running without elevation\n",
           program_path);
    return false;
  }
  if (IsInstallForAllUsers(install_type.c_str())) return true;
  printf("[Runner] Installs for the current user only; running without elevation\n");
  return false;
}

}  // namespace

int LauncherMain(int argc, char** argv) {
  // execve allows an empty argument vector; everything below reads argv[0] and the last element.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    fprintf(stderr, "[Runner] Started without a program name; nothing to run\n");
    return 1;
  }
  // The failure window's own process: a window and nothing else, never a run.
  if (argc > 1 && strcmp(argv[1], kFailureWindowSwitch) == 0) {
    LeaveTheStartersResources();
    return RunFailureWindowProgram(argc, argv);
  }
  TakeRelaunchMark();
  bool prepare_only = strcmp(argv[argc - 1], "TSPREPARE_FOR_LAUNCH_ONLY") == 0;
  ArmFailureReport(prepare_only);

  bool no_elevation = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-s") == 0) no_elevation = true;
  }

  printf("[Runner] Detected EUID %d\n", static_cast<int>(geteuid()));
  printf("[Runner] Detected DISPLAY %s\n", EnvOrEmpty("DISPLAY"));
  printf("[Runner] Detected XAUTHORITY %s\n", EnvOrEmpty("XAUTHORITY"));

  if (!no_elevation && geteuid() != 0 && InstallsForAllUsers(argv[0])) {
    // A copy that the elevation utility started but that is still not root would elevate again,
    // and again: a utility that does not give root rights ends the run here instead.
    if (argc > 1 && strcmp(argv[argc - 1], kElevatedForkMarker) == 0) {
      printf("[Runner] Relaunched by the elevation utility but still not root; giving up\n");
      fflush(stdout);
      return 1;
    }
    printf(
        "[Runner] Super user access is required to run this application. Requesting credentials "
        "now...\n");
    fflush(stdout);
    elevateAndRerun(argc, argv);
  }

  if (argc > 1 && IsDiagnosticSwitch(argc, argv)) DisarmFailureReport();
  if (argc > 2) {
    if (strcmp(argv[1], "--quillmarsh-extracttest") == 0) {
      ExtractTest();
      return 0;
    }
    if (strcmp(argv[1], "--quillmarsh-downloadtest2") == 0) {
      DownloadAndExtractTest(argv[2]);
      return 0;
    }
    if (strcmp(argv[1], "--quillmarsh-downloadtest") == 0) {
      DownloadTest(argv[2]);
      return 0;
    }
  }
  if (argc > 1) {
    if (strcmp(argv[1], "--test-macos-arch") == 0) TestMacosArch();
    if (strcmp(argv[1], "-TESTSPLASH") == 0) TestSplash();
  }

  printf("Extracting wrapper tail...\n");
  fflush(stdout);
  RunFlow(argv[0], argc - 1, argv + 1, argc, argv, prepare_only);
}
