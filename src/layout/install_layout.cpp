#include "layout/install_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "layout/in_use_lock.h"
#include "layout/install_lock.h"
#include "layout/log_pruning.h"
#include "layout/user_state_folder.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"

namespace {

constexpr const char kSharedDirLeaf[] = "/.Tessarin";
constexpr const char kVersionPrefix[] = "Tessarin-";
constexpr const char* kStandardFolders[] = {"logs", "TSApps", "TSAppsSharedConfig"};

}  // namespace

// An account without an entry (a container started with a bare uid) falls back to an absolute
// HOME, the only other record of where the user's files live; with neither there is nowhere safe
// to install and the run ends.
std::string KnownRealUserHome() {
  // Left uninitialised: the lookup writes only what it needs, and clearing the room touched four
  // fresh pages on every start.
  constexpr size_t kScratchSize = 16384;
  std::unique_ptr<char[]> scratch(new char[kScratchSize]);
  struct passwd entry;
  struct passwd* found = nullptr;
  uid_t uid = getuid();
  if (getpwuid_r(uid, &entry, scratch.get(), kScratchSize, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    LogLine("[Extractor] No password database entry for user %d, using HOME\n",
            static_cast<int>(uid));
    return home;
  }
  return "";
}

std::string RealUserHome() {
  std::string home = KnownRealUserHome();
  if (!home.empty()) return home;
  LogError("[Extractor] No home folder known for user %d; cannot install.\n",
           static_cast<int>(getuid()));
  exit(1);
}

namespace {

// Lists a folder's entry count, "." and ".." included; 0 when it cannot be listed.
long CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return 0;
  long count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

bool TempFolderName(char* out, size_t capacity, const char* folder, long count) {
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%ld-%ld", static_cast<long>(time(nullptr)), count);
  if (!BuildPath(out, capacity, folder, {"TessarinTemp-"}) || !AppendText(out, capacity, stamp) ||
      !AppendText(out, capacity, "-app")) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  return true;
}

// Removes one entry that is not a version folder: a folder with everything in it, anything else
// (a link included) by itself.
void RemoveEntry(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    DeleteFolder(path);
  } else if (unlink(path) != 0) {
    LogLine("Failed to delete file %s\n", path);
  }
}

}  // namespace

bool IsInstallForAllUsers(const char* install_type) {
  return install_type != nullptr && strcmp(install_type, "perm_all") == 0;
}

char* GetSharedDir(const char* install_type) {
  char* shared = static_cast<char*>(calloc(kSharedDirSize, 1));
  if (IsInstallForAllUsers(install_type)) {
    LogLine("Permanent install for all users\n");
    snprintf(shared, kSharedDirSize, "/opt");
    return shared;
  }
  if (install_type != nullptr && strcmp(install_type, "perm_user") == 0) {
    LogLine("Permanent install for current user\n");
  } else {
    LogLine("Temporary install\n");
  }
  std::string home = RealUserHome();
  LogLine("HomeDir is %s\n", home.c_str());
  if (home.size() + sizeof kSharedDirLeaf > kSharedDirSize) {
    LogError("[Extractor] The home folder path is too long: %s\n", home.c_str());
    exit(1);
  }
  snprintf(shared, kSharedDirSize, "%s%s", home.c_str(), kSharedDirLeaf);
  CreateFolder(shared);
  return shared;
}

bool CleanMasterFolder(const char* master_folder, bool reinstall) {
  if (!FileExists(master_folder)) return true;
  // Never through a link: what a linked master folder points to is not the install's to clean.
  int fd = open(master_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    LogLine("[Extractor] %s is no folder of its own; nothing is cleaned up\n", master_folder);
    return true;
  }
  LogLine(reinstall ? "[Extractor] Performing reinstall..." : "[Extractor] Performing repair...");
  // Collect first: removing entries while the listing is open may skip some of them.
  std::vector<std::string> versions;
  std::vector<std::string> others;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (strlen(name) > 2 && strncmp(name, kVersionPrefix, sizeof kVersionPrefix - 1) == 0) {
      versions.emplace_back(name);
    } else if (reinstall && strcmp(name, kInstallLockFileName) != 0) {
      others.emplace_back(name);
    }
  }
  closedir(dir);
  char path[kStandardFolderPathSize];
  for (const std::string& name : versions) {
    if (BuildPath(path, master_folder, name.c_str()) && IsVersionFolderLocked(path)) {
      LogLine("\n[Extractor] %s is in use; nothing is removed\n", path);
      return false;
    }
  }
  for (const std::string& name : versions) {
    std::string error;
    if (RetireVersionFolderUnlessLocked(master_folder, name.c_str(), &error)) continue;
    struct stat st;
    if (reinstall && BuildPath(path, master_folder, name.c_str()) && lstat(path, &st) == 0 &&
        !S_ISDIR(st.st_mode)) {
      // A file or a link that only carries a version's prefix ("Tessarin-readme"): a reinstall
      // starts from an empty master folder, so it goes like every other entry.
      RemoveEntry(path);
      continue;
    }
    // Locked since the check above, or (in a repair) a stray file of a version's name.
    LogLine("[Extractor] Not removing %s: %s\n", name.c_str(), error.c_str());
  }
  for (const std::string& name : others) {
    if (BuildPath(path, master_folder, name.c_str())) RemoveEntry(path);
  }
  return true;
}

bool SetAsideBrokenJre(const char* master_folder, const char* folder_name) {
  char from[kPathBufferSize];
  char damaged[kPathBufferSize];
  if (!BuildPath(from, master_folder, folder_name) ||
      !BuildPath(damaged, master_folder, "Damaged")) {
    return false;
  }
  if (!FileExists(damaged)) CreateFolder(damaged);
  char to[kPathBufferSize];
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder_name;
    if (attempt > 0) name += "." + std::to_string(attempt);
    if (!BuildPath(to, damaged, name.c_str())) break;
    if (RenameNoReplace(from, to) == 0) {
      LogLine("[Rename] File '%s' renamed to '%s'\n", from, to);
      return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) break;
  }
  // "Damaged" is unusable (a file in its way, no rights in it): aside within the master folder.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "TessarinDamaged_" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    if (!BuildPath(to, master_folder, name.c_str())) break;
    if (RenameNoReplace(from, to) == 0) {
      LogLine("[Rename] File '%s' renamed to '%s'\n", from, to);
      return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) break;
  }
  LogLine("[Extractor] Unable to move the broken JRE %s aside: %s\n", from, strerror(errno));
  return false;
}

void CreateStandardFolders(const char* master_folder) {
  char path[kStandardFolderPathSize];
  for (const char* folder : kStandardFolders) {
    if (!BuildPath(path, master_folder, folder)) continue;
    LogLine("[Extractor] Creating %s\n", path);
    CreateFolder(path);
  }
}

void CreateUnrestrictedFolder(const char* install_folder) {
  LogLine("[Extractor] Creating unrestricted directory under %s\n", install_folder);
  char path[kUnrestrictedPathSize];
  if (!BuildPath(path, install_folder, "unrestricted")) return;
  CreateFolder(path);
  // An install made by root (an install for all users) is started by ordinary users, who write
  // their launch properties here: the folder is writable by all, with the sticky bit so that no
  // one can remove or replace another user's files (the files themselves are created exclusively).
  // The mode goes to the folder opened without following a link: a link in its place (there
  // should be none in a folder root made) must not open up whatever it points to.
  if (geteuid() != 0) return;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fchmod(fd, 01777) != 0) {
    LogLine("[Extractor] Unable to open up %s for all users\n", path);
  }
  if (fd >= 0) close(fd);
}

bool VersionFolderPath(char* out, size_t capacity, const char* folder, const char* name,
                       const char* version) {
  if (!BuildPath(out, capacity, folder, {kVersionPrefix}) || !AppendText(out, capacity, name) ||
      !AppendText(out, capacity, "-") || !AppendText(out, capacity, version) ||
      !AppendText(out, capacity, "-complete")) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  return true;
}

bool TempFolderPath(char* out, size_t capacity, const char* folder) {
  return TempFolderName(out, capacity, folder, CountEntries(folder));
}

bool CreateTempFolder(char* out, size_t capacity, const char* folder, int* error_number) {
  const long count = CountEntries(folder);
  for (long extra = 0; extra < 1000; ++extra) {
    if (!TempFolderName(out, capacity, folder, count + extra)) {
      *error_number = ENAMETOOLONG;
      return false;
    }
    if (mkdir(out, 0755) == 0) {
      // The folders we create are 0755 whatever the umask.
      chmod(out, 0755);
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error_number = errno;
  if (capacity > 0) out[0] = '\0';
  return false;
}

bool LogFilePath(char* out, size_t capacity, const char* master_folder, const char* prefix) {
  char name[1024];
  // Seconds and milliseconds from one reading of the clock: time() runs on a coarser clock than
  // gettimeofday(), so two readings just after a second began gave that second's milliseconds with
  // the previous second's time, and such a name sorted before the names of earlier runs.
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) now = {time(nullptr), 0};
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  size_t used = strftime(name, sizeof name, "%Y-%m-%d-%H-%M-%S", &local);
  snprintf(name + used, sizeof name - used, "-%03d.log", static_cast<int>(now.tv_usec / 1000));
  if (!BuildPath(out, capacity, master_folder, {"logs", prefix}) ||
      !AppendText(out, capacity, name)) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  return true;
}

bool OpenLogFileAt(const char* path, bool exclusive) {
  // No link is followed: a planted link in "logs" must not redirect a root-owned write.
  int fd = open(path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_CLOEXEC | O_NOFOLLOW,
                0644);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "we");
  if (file == nullptr) {
    close(fd);
    return false;
  }
  SetLogFile(file);
  return true;
}

void OpenLogFile(bool all_users, const char* master_folder) {
  // Folder modes are the same for every install type; the flag is kept for the callers.
  (void)all_users;
  char path[1024];
  bool named = LogFilePath(path, sizeof path, master_folder, "Wrapper-");

  CreateFolder(master_folder);
  CreateStandardFolders(master_folder);

  if (!named) {
    LogLine("[Extractor] The log file path does not fit; logging to standard output only\n");
    return;
  }
  LogLine("[Extractor] Logging to %s\n", path);
  const char* log_home = master_folder;
  std::string state;
  if (!OpenLogFileAt(path, false)) {
    // Not this user's to write (an install for all users): the user's own state folder instead.
    if (!IsNotWritableHere(errno)) return;
    state = UserStateFolder(master_folder);
    if (state.empty() || !LogFilePath(path, sizeof path, state.c_str(), "Wrapper-") ||
        !OpenLogFileAt(path, false)) {
      return;
    }
    log_home = state.c_str();
    LogLine("[Extractor] %s/logs cannot be written; logging to %s\n", master_folder, path);
  }
  SetFailureLogPath(path);
  char logs[1024];
  if (BuildPath(logs, log_home, "logs")) PruneLogFiles(logs, "Wrapper-", kKeptLogFiles);
}
