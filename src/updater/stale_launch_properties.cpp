/*
 * Deletes old launch properties files from every updater version folder and adds up how many went.
 * Each "unrestricted" folder is opened once, and the checks and removals then go through that
 * descriptor, so they stay with the same folder even if its path is replaced meanwhile. Whatever
 * cannot be opened, examined or removed is skipped and the rest goes on.
 */
#include "updater/stale_launch_properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "layout/no_follow.h"
#include "support/log.h"
#include "support/unique_fd.h"
#include "updater/pruning.h"

namespace {

constexpr char kUpdaterComponent[] = "Tessarin";
constexpr char kUnrestrictedFolder[] = "unrestricted";
constexpr char kLaunchPropertiesPrefix[] = "TSLaunchProperties-";

int RemoveStaleIn(const std::string& folder, int64_t now_seconds) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return 0;
  int removed = 0;
  for (const std::string& name : ListFolderAt(dir.get())) {
    if (name.compare(0, sizeof kLaunchPropertiesPrefix - 1, kLaunchPropertiesPrefix) != 0) continue;
    struct stat st;
    // A link is examined itself, so its own age counts and not its target's.
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    // A file dated in the future has a negative age and stays.
    if (now_seconds - static_cast<int64_t>(st.st_mtime) < kStaleLaunchPropertiesSeconds) continue;
    // unlinkat removes the name in this folder, whatever it is; it never follows a link.
    if (unlinkat(dir.get(), name.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT && errno != EPERM && errno != EACCES) {
      // A file already gone, or one this user may not remove, is expected and not logged.
      LogLine("[Updater] Unable to remove %s/%s: %s\n", folder.c_str(), name.c_str(),
              strerror(errno));
    }
  }
  return removed;
}

}  // namespace

int RemoveStaleLaunchProperties(const std::string& master_folder, int64_t now_seconds) {
  int removed = 0;
  for (const VersionFolderEntry& entry : ListVersionFolders(master_folder, kUpdaterComponent)) {
    removed += RemoveStaleIn(master_folder + "/" + entry.name + "/" + kUnrestrictedFolder,
                             now_seconds);
  }
  if (removed > 0) {
    LogLine("[Updater] Removed %d launch properties files left by earlier starts\n", removed);
  }
  return removed;
}
