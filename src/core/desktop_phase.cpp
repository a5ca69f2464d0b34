// The desktop side of a successful install: the installed launcher in the master folder, from
// which the application starts for good once the downloaded installer is gone, and the menu entry
// that starts it, made from the newest updater folder's descriptor (name, icon, or none at all).
#include <string>

#include "core/phases.h"
#include "desktop/installed_launcher.h"
#include "desktop/menu_from_updater.h"
#include "layout/install_layout.h"
#include "support/log.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void InstallDesktopIntegration(RunState& state, const char* newest_updater) {
  std::string error;
  // The running file itself, whatever name it was started by (argument 0 may be a bare name
  // found along PATH, or a name since replaced).
  switch (WriteInstalledLauncher("/proc/self/exe", state.master_folder, &error)) {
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
      // A menu entry would start nothing.
      LogLine("[Desktop] Unable to write the installed launcher: %s\n", error.c_str());
      return;
  }
  if (newest_updater == nullptr) return;
  ApplyMenuEntryOfUpdater(state.master_folder, newest_updater, OrEmpty(state.fields.app_name),
                          IsInstallForAllUsers(state.fields.install_type));
}
