// The desktop menu entry on disk: the desktop file under <data dir>/applications and its icon in
// the hicolor theme under <data dir>/icons, written for an install and removed by the uninstaller.
// For an install for all users the data dir is /usr/share; for a per-user install
// $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute. Plain functions on the
// calling thread; the caller holds the master folder's install lock.
#pragma once

#include <string>
#include <vector>

#include "desktop/desktop_values.h"

// The data dir the entry of an install goes into.
std::string MenuDataDir(bool all_users);
// Every data dir an uninstall looks in: MenuDataDir, and for a per-user install also
// ~/.local/share (an entry made while XDG_DATA_HOME was set otherwise).
std::vector<std::string> MenuDataDirsToClean(bool all_users);

struct MenuEntryRequest {
  std::string data_dir;
  std::string app_name;       // the desktop file id comes from it (DesktopFileId)
  std::string display_name;   // the menu's name
  std::string launcher_path;  // the installed launcher
  std::string master_folder;
  std::string icon_file;  // a PNG to install as the entry's icon; "" for none
  MenuDetails details;    // categories, comment, keywords, MIME types, window class
  // The user's home for a per-user install: the folders this and earlier installs made below it
  // for the entry and its icon are recorded in the entry, for the uninstall. "" records none (an
  // install for all users: /usr/share's folders belong to the system).
  std::string home;
};

// Writes the icon (when given and readable as a PNG; otherwise the entry goes without one, noted
// in *warning) and then the desktop file, each into a new file beside its place, renamed over
// the old one: an existing file or link of that name is replaced, never written through. Details
// that fail their checks are left out, noted in *warning. Returns the desktop file's path, or ""
// with *error.
std::string InstallMenuEntry(const MenuEntryRequest& request, std::string* warning,
                             std::string* error);

// Removes the application's desktop file from data_dir when it names master_folder (an entry
// that names another install is left alone), and its icon from every hicolor size folder. With a
// home, the folders the entry records as made by its installs go too when they are left empty:
// each is reached from home without following a link at any level, must be a folder of this
// process's user, and goes only by rmdir, so a folder that existed before the install, or that
// holds anything, stays. True when nothing of the entry is left; otherwise *error says what
// stayed.
bool RemoveMenuEntry(const std::string& data_dir, const std::string& app_name,
                     const std::string& master_folder, const std::string& home,
                     std::string* error);
