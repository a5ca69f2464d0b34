// Removing an installed application: every versioned folder, the logs, the launcher's and the
// updater's state and finally the master folder itself, under the master folder's install lock
// and the native updater's lock, and never while anything runs from a version folder. Plain
// functions on the calling (main) thread.
//
// The order keeps an interrupted removal harmless: first every version folder goes, each by way
// of a trash name so that none is ever seen half deleted; then the other entries; then (by the
// caller's step) the menu entry; the installed launcher and the lock file last. Until the very end
// the menu entry and the installed launcher stay, so the uninstall can be started again; a start
// in between finds whole components or none and installs what is missing like a first start.
#pragma once

#include <functional>
#include <string>

// The launcher's switch (any argument after the program path) that removes the application.
inline constexpr char kUninstallSwitch[] = "--tessarin-uninstall";
// Appended by a confirmed uninstall to the command of its elevated copy, which then does not
// ask again. Only a confirmation: whoever can start the launcher can pass the silent switch too.
inline constexpr char kUninstallConfirmedSwitch[] = "--tessarin-uninstall-confirmed";

enum class RemovalOutcome {
  kRemoved,  // nothing of the master folder is left
  kInUse,    // something runs from a version folder: nothing was removed (*detail names it)
  kBusy,     // an install or an update is in progress: nothing was removed
  kFailed,   // *detail says what could not be removed or locked
  kRefused,  // the master folder is a symbolic link or no folder: nothing was touched (*detail)
};

// Removes master_folder as above. A master folder that is a symbolic link is refused, never
// followed: what it points to is not ours to delete. before_launcher runs once the version folders and the other
// entries are gone, before the installed launcher and the lock file go (the caller removes the
// menu entry there). lock_wait_ms bounds the wait for another holder of the install lock.
RemovalOutcome RemoveInstallation(const std::string& master_folder, int lock_wait_ms,
                                  const std::function<void()>& before_launcher,
                                  std::string* detail);

// The file in which the Java entry point keeps an ordinary user's own marks of an install it may
// not write: <home>/.Tessarin/TSAppVersionMarks/<master folder's path, "%" as "%25", "/" as
// "%2F">, or sha256-<hex> for a path of over 200 characters.
std::string UserVersionMarksPath(const std::string& home, const std::string& master_folder);
