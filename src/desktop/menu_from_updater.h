// The menu entry as the newest updater folder's descriptor wants it: written with its name
// (`menu_name`, default the application's name) and icon (`menu_icon`), or removed when it
// switches the entry off (`menu_entry=0`). The launcher applies it after each install it makes,
// the native updater after it installed a new updater version, so that the menu follows the
// updater folder that will run. Plain function on the calling thread; the caller holds the master
// folder's install lock. Failures are logged ("[Desktop] ..."), never fatal: the application
// runs without a menu entry.
#pragma once

#include <string>

// updater_folder: the name (not the path) of the updater folder inside master_folder.
void ApplyMenuEntryOfUpdater(const std::string& master_folder, const std::string& updater_folder,
                             const std::string& app_name, bool all_users);
