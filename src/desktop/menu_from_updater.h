// The menu entry as the newest updater folder's descriptor wants it: written with its name
// (`menu_name`, default the application's name), icon (`menu_icon`) and details (`menu_category`,
// `menu_comment`, `menu_keyword`, `menu_mime_type`, `menu_wm_class`), or removed when it switches
// the entry off (`menu_entry=0`). An updater packed before the details existed gives today's
// entry ("Categories=Utility;", no comment, keywords, MIME types or window class). The launcher
// applies it after each install it makes, the native updater after it installed a new updater
// version, so that the menu follows the updater folder that will run. Plain function on the
// calling thread; the caller holds the master folder's install lock. Failures are logged
// ("[Desktop] ..."), never fatal: the application runs without a menu entry.
#pragma once

#include <string>

// updater_folder: the name (not the path) of the updater folder inside master_folder.
void ApplyMenuEntryOfUpdater(const std::string& master_folder, const std::string& updater_folder,
                             const std::string& app_name, bool all_users);
