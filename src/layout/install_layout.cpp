#include "layout/install_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/paths.h"

namespace {

constexpr const char kSharedDirLeaf[] = "/.Tessarin";
constexpr const char kVersionPrefix[] = "Tessarin-";
constexpr const char* kStandardFolders[] = {"logs", "TSApps", "TSAppsSharedConfig"};

// The home folder recorded for the real user. An account without an entry (a container started
// with a bare uid) falls back to an absolute HOME, the only other record of where the user's
// files live; with neither there is nowhere safe to install and the run ends.
std::string RealUserHome() {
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
  LogError("[Extractor] No home folder known for user %d; cannot install.\n",
           static_cast<int>(uid));
  exit(1);
}

// Lists a folder's entry count, "." and ".." included; 0 when it cannot be listed.
long CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return 0;
  long count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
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

void CleanMasterFolder(const char* master_folder, bool reinstall) {
  if (!FileExists(master_folder)) return;
  if (reinstall) {
    LogLine("[Extractor] Performing reinstall...");
    DeleteFolder(master_folder);
    return;
  }
  DIR* dir = opendir(master_folder);
  if (dir == nullptr) return;
  LogLine("[Extractor] Performing repair...");
  // Collect first: removing entries while the listing is open may skip some of them.
  std::vector<std::string> doomed;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strlen(name) > 2 && strncmp(name, kVersionPrefix, sizeof kVersionPrefix - 1) == 0) {
      doomed.emplace_back(name);
    }
  }
  closedir(dir);
  char path[kStandardFolderPathSize];
  for (const std::string& name : doomed) {
    if (BuildPath(path, master_folder, name.c_str())) DeleteFolder(path);
  }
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
  if (geteuid() == 0 && chmod(path, 01777) != 0) {
    LogLine("[Extractor] Unable to open up %s for all users\n", path);
  }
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
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%ld-%ld", static_cast<long>(time(nullptr)),
           CountEntries(folder));
  if (!BuildPath(out, capacity, folder, {"TessarinTemp-"}) || !AppendText(out, capacity, stamp) ||
      !AppendText(out, capacity, "-app")) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  return true;
}

void OpenLogFile(bool all_users, const char* master_folder) {
  // Folder modes are the same for every install type; the flag is kept for the callers.
  (void)all_users;
  char name[1024];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  size_t used = strftime(name, sizeof name, "%Y-%m-%d-%H-%M-%S", &local);
  snprintf(name + used, sizeof name - used, "-%03d.log", ClockMsPart());

  CreateFolder(master_folder);
  CreateStandardFolders(master_folder);

  char path[1024];
  if (!BuildPath(path, master_folder, "logs", "Wrapper-") || !AppendText(path, name)) {
    LogLine("[Extractor] The log file path does not fit; logging to standard output only\n");
    return;
  }
  LogLine("[Extractor] Logging to %s\n", path);
  // No link is followed: a planted link in "logs" must not redirect a root-owned write.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  FILE* file = fdopen(fd, "we");
  if (file == nullptr) {
    close(fd);
    return;
  }
  SetLogFile(file);
}
