/*
 * Turns one updater folder's descriptor into a written or a removed menu entry. The descriptor's
 * fields are copied into a MenuEntryRequest for InstallMenuEntry, unless the entry is switched
 * off: then RemoveMenuEntry runs on each data dir and the function returns early. Nothing is
 * returned to the caller; the outcome shows only in the log.
 */
#include "desktop/menu_from_updater.h"

#include "desktop/installed_launcher.h"
#include "desktop/menu_entry.h"
#include "layout/component_descriptor.h"
#include "layout/install_layout.h"
#include "support/log.h"

void ApplyMenuEntryOfUpdater(const std::string& master_folder, const std::string& updater_folder,
                             const std::string& app_name, bool all_users) {
  const std::string folder = master_folder + "/" + updater_folder;
  ComponentDescriptor descriptor;
  std::string error;
  // Without a descriptor (an updater packed before menu entries existed) the defaults hold.
  if (ReadComponentDescriptor(folder.c_str(), &descriptor, &error) == DescriptorRead::kInvalid) {
    LogLine("[Desktop] Unable to read the updater's descriptor (%s); using the defaults\n",
            error.c_str());
    // Starts over from a default descriptor, so that nothing a failed read may have stored reaches
    // the request below.
    descriptor = ComponentDescriptor();
  }
  // Folders made for a per-user entry are recorded below the home; /usr/share's are the system's.
  const std::string home = all_users ? std::string() : KnownRealUserHome();
  // An unset menu_entry counts as on; only an explicit false removes the entry.
  if (!descriptor.menu_entry.value_or(true)) {
    // Switched off: an entry an earlier build made goes, with the folders made for it.
    for (const std::string& data_dir : MenuDataDirsToClean(all_users)) {
      (void)RemoveMenuEntry(data_dir, app_name, master_folder, home, &error);
    }
    LogLine("[Desktop] No menu entry: switched off in the build configuration\n");
    return;
  }
  MenuEntryRequest request;
  request.data_dir = MenuDataDir(all_users);
  request.app_name = app_name;
  // Only the shown name changes: with app_name "Acme" and menu_name "Acme Studio" the desktop file
  // id still comes from "Acme", so RemoveMenuEntry finds it by app_name.
  request.display_name = descriptor.menu_name.empty() ? app_name : descriptor.menu_name;
  request.launcher_path = InstalledLauncherPath(master_folder);
  request.master_folder = master_folder;
  if (!descriptor.menu_icon.empty()) request.icon_file = folder + "/" + descriptor.menu_icon;
  request.details.categories = descriptor.menu_categories;
  request.details.comment = descriptor.menu_comment;
  request.details.keywords = descriptor.menu_keywords;
  request.details.mime_types = descriptor.menu_mime_types;
  request.details.wm_class = descriptor.menu_wm_class;
  request.home = home;
  std::string warning;
  const std::string path = InstallMenuEntry(request, &warning, &error);
  // A warning doesn't mean failure: an entry written without its icon logs both this line and its
  // path.
  if (!warning.empty()) LogLine("[Desktop] Menu entry: %s\n", warning.c_str());
  if (path.empty()) {
    LogLine("[Desktop] Unable to write the menu entry: %s\n", error.c_str());
  } else {
    LogLine("[Desktop] Menu entry written to %s\n", path.c_str());
  }
}
