#include "desktop/uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "desktop/desktop_entry.h"
#include "desktop/installed_launcher.h"
#include "layout/in_use_lock.h"
#include "layout/install_lock.h"
#include "layout/leftovers.h"
#include "layout/no_follow.h"
#include "support/file_users.h"
#include "support/paths.h"
#include "support/record_lock.h"
#include "support/unique_fd.h"

namespace {

constexpr char kVersionPrefix[] = "Tessarin-";

// The master folder's entries; empty when it is missing or is a link (nothing behind a link is
// the uninstaller's).
std::vector<std::string> ListNames(const std::string& folder) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.get() < 0 ? std::vector<std::string>() : ListFolderAt(dir.get());
}

bool IsVersionFolderName(const std::string& name) {
  return name.compare(0, sizeof kVersionPrefix - 1, kVersionPrefix) == 0;
}

// Takes the native updater's lock when the file exists; false when an updater holds it.
bool TakeUpdaterLock(const std::string& master_folder, UniqueFd* held) {
  const std::string path = master_folder + "/" + kUpdaterLockRelativePath;
  held->reset(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!held->ok()) return true;  // no updater has run here (or the file is gone with TSApps)
  return TryLockWholeFile(held->get(), F_WRLCK) == 0;
}

// Removes one entry that is not a version folder: a folder with everything in it (never
// entering a link), anything else by itself.
bool RemoveEntry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    DeleteFolder(path.c_str());
  } else {
    unlink(path.c_str());
  }
  return lstat(path.c_str(), &st) != 0;
}

}  // namespace

RemovalOutcome RemoveInstallation(const std::string& master_folder, int lock_wait_ms,
                                  const std::function<void()>& before_launcher,
                                  std::string* detail) {
  // Before anything is opened in it: the lock file, the launcher and every entry would otherwise
  // be reached through the link.
  struct stat self;
  if (lstat(master_folder.c_str(), &self) == 0 && !S_ISDIR(self.st_mode)) {
    *detail = master_folder + (S_ISLNK(self.st_mode)
                                   ? " is a symbolic link; the uninstall never follows one"
                                   : " is not a folder");
    return RemovalOutcome::kRefused;
  }
  InstallLock install_lock;
  std::string error;
  switch (install_lock.Acquire(master_folder.c_str(), lock_wait_ms, nullptr, &error)) {
    case InstallLockOutcome::kTaken:
      break;
    case InstallLockOutcome::kBusy:
    case InstallLockOutcome::kTimedOut:
      *detail = "an installation is in progress (" + error + ")";
      return RemovalOutcome::kBusy;
    case InstallLockOutcome::kCannotOpen:
      *detail = "cannot take the install lock: " + error;
      return RemovalOutcome::kFailed;
  }
  UniqueFd updater_lock;
  if (!TakeUpdaterLock(master_folder, &updater_lock)) {
    *detail = "an update is being installed";
    return RemovalOutcome::kBusy;
  }

  std::vector<std::string> versions;
  std::vector<std::string> others;
  for (const std::string& name : ListNames(master_folder)) {
    if (IsVersionFolderName(name)) {
      versions.push_back(name);
    } else if (name != kInstalledLauncherName && name != kInstallLockFileName) {
      others.push_back(name);
    }
  }
  // Checked for all before any goes: a refusal removes nothing.
  for (const std::string& name : versions) {
    if (IsVersionFolderLocked((master_folder + "/" + name).c_str())) {
      // Who holds it, as far as this user may see: the user can close that program.
      const std::string marker = master_folder + "/" + name + "/" + kInUseMarkerName;
      *detail = master_folder + "/" + name + " is in use" +
                DescribeFileUsers(ProcessesWithFileOpen(marker));
      return RemovalOutcome::kInUse;
    }
  }
  for (const std::string& name : versions) {
    if (RetireVersionFolderUnlessLocked(master_folder.c_str(), name.c_str(), &error)) continue;
    struct stat st;
    const std::string path = master_folder + "/" + name;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // Locked since the check above (a start in between), or not to be moved aside.
      *detail = error;
      return IsVersionFolderLocked(path.c_str()) ? RemovalOutcome::kInUse : RemovalOutcome::kFailed;
    }
    // A stray file of a version's name.
    if (!RemoveEntry(path)) {
      *detail = "cannot remove " + path;
      return RemovalOutcome::kFailed;
    }
  }
  for (const std::string& name : others) {
    if (!RemoveEntry(master_folder + "/" + name)) {
      *detail = "cannot remove " + master_folder + "/" + name;
      return RemovalOutcome::kFailed;
    }
  }
  updater_lock.reset();  // its file went with TSApps

  before_launcher();
  const std::string launcher = master_folder + "/" + kInstalledLauncherName;
  if (!RemoveEntry(launcher)) {
    *detail = "cannot remove " + launcher;
    return RemovalOutcome::kFailed;
  }
  // The lock file goes while it is held: a process that waits for it meanwhile finds the master
  // folder gone when it gets it, and cannot install into it.
  unlink((master_folder + "/" + kInstallLockFileName).c_str());
  if (rmdir(master_folder.c_str()) != 0) {
    *detail = "cannot remove " + master_folder + ": " + strerror(errno);
    return RemovalOutcome::kFailed;
  }
  return RemovalOutcome::kRemoved;
}

std::string UserVersionMarksPath(const std::string& home, const std::string& master_folder) {
  std::string name;
  // The entry point counts the name's length in Java characters (UTF-16 units).
  size_t java_length = 0;
  for (char c : master_folder) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '%') {
      name += "%25";
      java_length += 3;
    } else if (c == '/') {
      name += "%2F";
      java_length += 3;
    } else {
      name.push_back(c);
      if ((byte & 0xc0) != 0x80) java_length += byte >= 0xf0 ? 2 : 1;
    }
  }
  if (java_length > 200) name = "sha256-" + Sha256Hex(master_folder);
  return home + "/.Tessarin/TSAppVersionMarks/" + name;
}
