// The desktop side of a successful install: the installed launcher in the master folder, from
// which the application starts for good once the downloaded installer is gone, and the menu entry
// that starts it, made from the newest updater folder's descriptor (name, icon, or none at all).
#include <string>

#include "core/phases.h"
#include "desktop/installed_launcher.h"
#include "desktop/menu_entry.h"
#include "layout/component_descriptor.h"
#include "layout/install_layout.h"
#include "support/log.h"
#include "support/paths.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

void InstallMenu(RunState& state, const char* newest_updater) {
  const bool all_users = IsInstallForAllUsers(state.fields.install_type);
  const std::string app_name = OrEmpty(state.fields.app_name);
  ComponentDescriptor descriptor;
  std::string error;
  char updater_folder[kPathBufferSize];
  if (newest_updater == nullptr ||
      !BuildPath(updater_folder, state.master_folder, newest_updater)) {
    return;
  }
  // Without a descriptor (an updater packed before menu entries existed) the defaults hold.
  if (ReadComponentDescriptor(updater_folder, &descriptor, &error) == DescriptorRead::kInvalid) {
    LogLine("[Desktop] Unable to read the updater's descriptor (%s); using the defaults\n",
            error.c_str());
    descriptor = ComponentDescriptor();
  }
  if (!descriptor.menu_entry.value_or(true)) {
    // Switched off: an entry an earlier build made goes.
    for (const std::string& data_dir : MenuDataDirsToClean(all_users)) {
      (void)RemoveMenuEntry(data_dir, app_name, state.master_folder, false, &error);
    }
    LogLine("[Desktop] No menu entry: switched off in the build configuration\n");
    return;
  }
  MenuEntryRequest request;
  request.data_dir = MenuDataDir(all_users);
  request.app_name = app_name;
  request.display_name = descriptor.menu_name.empty() ? app_name : descriptor.menu_name;
  request.launcher_path = InstalledLauncherPath(state.master_folder);
  request.master_folder = state.master_folder;
  if (!descriptor.menu_icon.empty()) {
    request.icon_file = std::string(updater_folder) + "/" + descriptor.menu_icon;
  }
  std::string warning;
  std::string path = InstallMenuEntry(request, &warning, &error);
  if (!warning.empty()) LogLine("[Desktop] Menu entry: %s\n", warning.c_str());
  if (path.empty()) {
    LogLine("[Desktop] Unable to write the menu entry: %s\n", error.c_str());
  } else {
    LogLine("[Desktop] Menu entry written to %s\n", path.c_str());
  }
}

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
  InstallMenu(state, newest_updater);
}
