// The desktop side of a successful install: the installed launcher in the master folder, from
// which the application starts for good once the downloaded installer is gone.
#include <string>

#include "core/phases.h"
#include "desktop/installed_launcher.h"
#include "support/log.h"

void InstallDesktopIntegration(RunState& state, const char* newest_updater) {
  (void)newest_updater;
  std::string error;
  switch (WriteInstalledLauncher(state.program_path, state.master_folder, &error)) {
    case InstalledLauncherResult::kWritten:
      LogLine("[Desktop] Installed launcher written to %s\n",
              InstalledLauncherPath(state.master_folder).c_str());
      break;
    case InstalledLauncherResult::kKeptNewer:
      LogLine("[Desktop] Kept the installed launcher, which carries a newer updater\n");
      break;
    case InstalledLauncherResult::kIsInstalled:
      LogLine("[Desktop] Running as the installed launcher; it stays as it is\n");
      break;
    case InstalledLauncherResult::kFailed:
      LogLine("[Desktop] Unable to write the installed launcher: %s\n", error.c_str());
      break;
  }
}
