// The installed launcher: a copy of the wrapped executable kept in the master folder, so that the
// application can be started (from the menu, or by hand) after the downloaded installer is gone.
// It is the launcher image with the same static fields, except that the application and JRE
// version fields are empty (it carries neither, so it behaves as an online wrapper and downloads
// a missing JRE), the updater's four tail entries and the Params block. Plain functions on the
// calling thread; the master folder's install lock (when there is one) is the caller's.
#pragma once

#include <string>

// The installed launcher's name in the master folder. It holds no "-": the versioned-folder
// search takes an entry's second "-"-separated field for a component name, so a name without
// "-" is never mistaken for a version of anything, whatever the component names are; the repair
// clean-up removes only names starting "Tessarin-", and temporary and trash folders start
// "TessarinTemp-" and "TessarinTrash_".
inline constexpr char kInstalledLauncherName[] = "TessarinLauncher";

// <master_folder>/TessarinLauncher.
std::string InstalledLauncherPath(const std::string& master_folder);

enum class InstalledLauncherResult {
  kWritten,      // written (or replaced)
  kKeptNewer,    // an installed launcher that carries a newer updater was left as it is
  kIsInstalled,  // the running executable is the installed launcher itself
  kFailed,       // nothing changed; *error says why
};

// Writes the installed launcher from the wrapped executable at source_path into master_folder:
// into a fresh temporary file beside it (never through a link), flushed, then renamed over the
// old one. One that carries a newer updater version than the source is kept.
InstalledLauncherResult WriteInstalledLauncher(const std::string& source_path,
                                               const std::string& master_folder,
                                               std::string* error);
