#include "layout/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "layout/in_use_lock.h"
#include "layout/no_follow.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/record_lock.h"
#include "support/unique_fd.h"

namespace {

constexpr char kTempPrefix[] = "TessarinTemp-";
constexpr char kTempSuffix[] = "-app";
constexpr char kUpdaterMark[] = "updater";
// Rename's copy of a folder that could not be renamed (support/paths.cpp), made under the
// install lock like the folder it stands in for.
constexpr char kRenameCopyPrefix[] = ".tsRenameCopy";
constexpr char kUpdaterFolderPrefix[] = "Tessarin-Tessarin-";

enum class Maker { kNone, kInstallLockHolder, kUpdater };

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// What made the entry name, judged by the names our programs give: anything else is left alone.
Maker MakerOf(const std::string& name) {
  if (StartsWith(name, kTrashPrefix)) {
    // TessarinTrash_<pid>_<n>
    const std::string rest = name.substr(strlen(kTrashPrefix));
    size_t underscore = rest.find('_');
    return underscore != std::string::npos && AllDigits(rest.substr(0, underscore)) &&
                   AllDigits(rest.substr(underscore + 1))
               ? Maker::kInstallLockHolder
               : Maker::kNone;
  }
  if (StartsWith(name, kRenameCopyPrefix)) {
    return AllDigits(name.substr(strlen(kRenameCopyPrefix))) ? Maker::kInstallLockHolder
                                                             : Maker::kNone;
  }
  const size_t prefix = strlen(kTempPrefix), suffix = strlen(kTempSuffix);
  if (!StartsWith(name, kTempPrefix) || name.size() <= prefix + suffix ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return Maker::kNone;
  }
  // <seconds>-<count> (the launcher) or <seconds>-updater<pid>[x<n>] (the native updater).
  const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
  size_t dash = middle.find('-');
  if (dash == std::string::npos || !AllDigits(middle.substr(0, dash))) return Maker::kNone;
  const std::string second = middle.substr(dash + 1);
  if (AllDigits(second)) return Maker::kInstallLockHolder;
  if (StartsWith(second, kUpdaterMark)) {
    const std::string pid = second.substr(strlen(kUpdaterMark));
    size_t x = pid.find('x');
    if (AllDigits(pid.substr(0, x)) && (x == std::string::npos || AllDigits(pid.substr(x + 1)))) {
      return Maker::kUpdater;
    }
  }
  return Maker::kNone;
}

// True when some process holds the native updater's lock. The file is only probed, never locked:
// the answer must come from the lock's holder, and a probe takes nothing from it.
bool UpdaterIsAtWork(const char* master_folder) {
  char path[kPathBufferSize];
  if (!BuildPath(path, master_folder, kUpdaterLockRelativePath)) return true;
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return errno != ENOENT;  // unreadable: assume it may be at work
  int held = ProbeWholeFile(fd.get(), F_WRLCK);
  return held != F_UNLCK;  // -1 (cannot tell) counts as at work
}

bool EndsWithOwn(const std::string& name, const std::string& own) {
  return name.size() >= own.size() && name.compare(name.size() - own.size(), own.size(), own) == 0;
}

// A name that carries this process's own id: never a leftover of another run.
bool IsOwnName(const std::string& name) {
  const std::string pid = std::to_string(getpid());
  return name == std::string(kRenameCopyPrefix) + pid ||
         StartsWith(name, (std::string(kTrashPrefix) + pid + "_").c_str()) ||
         name.find("-" + std::string(kUpdaterMark) + pid + "-") != std::string::npos ||
         name.find("-" + std::string(kUpdaterMark) + pid + "x") != std::string::npos;
}

}  // namespace

int RemoveLeftovers(const char* master_folder, bool holds_updater_lock, const char* tag) {
  UniqueFd master(open(master_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!master.ok()) return 0;
  // Listed before the updater lock is looked at: an updater takes its lock before it makes a
  // temporary folder, so one that is in the listing and still being filled shows as held.
  const std::vector<std::string> names = ListFolderAt(master.get());
  int updater_at_work = -1;  // not asked yet
  int removed = 0;
  for (const std::string& name : names) {
    // The updater folders receive the version files the launcher fetches, under the install lock.
    if (StartsWith(name, kUpdaterFolderPrefix)) {
      char folder[kPathBufferSize];
      if (BuildPath(folder, master_folder, name.c_str())) {
        removed += RemoveLeftoverSmallFileTemps(folder, tag);
      }
      continue;
    }
    const Maker maker = MakerOf(name);
    if (maker == Maker::kNone || IsOwnName(name)) continue;
    if (maker == Maker::kUpdater && !holds_updater_lock) {
      if (updater_at_work < 0) updater_at_work = UpdaterIsAtWork(master_folder) ? 1 : 0;
      if (updater_at_work == 1) continue;
    }
    char path[kPathBufferSize];
    if (!BuildPath(path, master_folder, name.c_str())) continue;
    LogLine("%s Removing %s, left behind by a run that was interrupted\n", tag, path);
    struct stat st;
    if (fstatat(master.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      DeleteFolder(path);
    } else {
      unlinkat(master.get(), name.c_str(), 0);
    }
    if (fstatat(master.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ++removed;
  }
  return removed;
}

int RemoveLeftoverSmallFileTemps(const char* folder, const char* tag) {
  UniqueFd dir(open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return 0;
  const std::string own = "." + std::to_string(getpid()) + ".tmp";
  int removed = 0;
  for (const std::string& name : ListFolderAt(dir.get())) {
    // <name>.<digits>.tmp, with a name of its own before the pid.
    const size_t suffix = name.rfind(".tmp");
    if (suffix == std::string::npos || suffix == 0 || suffix + 4 != name.size() ||
        EndsWithOwn(name, own)) {
      continue;
    }
    const size_t dot = name.rfind('.', suffix - 1);
    if (dot == std::string::npos || dot == 0 || !AllDigits(name.substr(dot + 1, suffix - dot - 1))) {
      continue;
    }
    struct stat st;
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    LogLine("%s Removing %s/%s, left behind by a run that was interrupted\n", tag, folder,
            name.c_str());
    if (unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}
