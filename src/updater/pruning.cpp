/*
 * Removes old version folders of one component. ListVersionFolders reads the master folder,
 * PruneCandidates decides from that list without touching the disk, and PruneComponent retires
 * what was chosen. The newest installed version is never chosen, and at most one older version is
 * kept on purpose.
 */
#include "updater/pruning.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "layout/in_use_lock.h"
#include "layout/version_folder.h"
#include "support/log.h"

namespace {

constexpr char kPrefix[] = "Tessarin-";
constexpr char kSuffix[] = "-complete";

}  // namespace

// Entries come in directory order, unsorted. A master folder that cannot be opened gives an empty
// list.
std::vector<VersionFolderEntry> ListVersionFolders(const std::string& master_folder,
                                                   const std::string& component) {
  std::vector<VersionFolderEntry> folders;
  DIR* dir = opendir(master_folder.c_str());
  if (dir == nullptr) return folders;
  const std::string head = kPrefix + component + "-";
  const size_t suffix = sizeof kSuffix - 1;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test demands at least one character of version. "Tessarin-App-2-complete" has 23
    // characters: 13 of head, 9 of suffix and the "2" between.
    if (name.size() <= head.size() + suffix || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
      continue;
    }
    const std::string version = name.substr(head.size(), name.size() - suffix - head.size());
    // Keeps components apart: "Tessarin-App-Extra-3-complete" also fits the head for "App", but
    // its version would read "Extra-3".
    if (version.find('-') != std::string::npos) continue;
    struct stat st;
    // lstat, so a link to a folder is not taken for a version folder.
    if (lstat((master_folder + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    folders.push_back({name, FolderVersion(name.c_str())});
  }
  closedir(dir);
  return folders;
}

// With versions 1 to 4 and 2 known good, 4 and 2 stay while 1 and 3 are candidates. If 4 itself is
// good, it is also the one to keep, and 1, 2 and 3 are candidates.
std::vector<VersionFolderEntry> PruneCandidates(const std::vector<VersionFolderEntry>& folders,
                                                const std::set<int32_t>& good_versions,
                                                bool keep_fallback) {
  if (folders.empty()) return {};
  int32_t newest = -1;
  for (const auto& f : folders) newest = std::max(newest, f.version);
  // The last known good version: the highest installed one that started well.
  int32_t keep = -1;
  for (const auto& f : folders) {
    if (good_versions.count(f.version) != 0) keep = std::max(keep, f.version);
  }
  // Applies when no installed version is known good. The next older one is then spared: of 1 to 4,
  // version 3 stays beside 4.
  if (keep < 0 && keep_fallback) {
    for (const auto& f : folders) {
      if (f.version < newest) keep = std::max(keep, f.version);
    }
  }
  std::vector<VersionFolderEntry> candidates;
  for (const auto& f : folders) {
    if (f.version < newest && f.version != keep) candidates.push_back(f);
  }
  return candidates;
}

int PruneComponent(const std::string& master_folder, const std::string& component,
                   const std::set<int32_t>& good_versions, bool keep_fallback) {
  int removed = 0;
  for (const VersionFolderEntry& f : PruneCandidates(ListVersionFolders(master_folder, component),
                                                     good_versions, keep_fallback)) {
    // Only when nothing runs from it: a folder in use, or without the in-use marker that tells,
    // stays (the error says which).
    std::string error;
    // A folder that cannot be retired does not stop the loop or count as removed; the others still
    // get their turn.
    if (!RetireVersionFolder(master_folder.c_str(), f.name.c_str(), &error)) {
      LogLine("[Updater] Keeping %s: %s\n", f.name.c_str(), error.c_str());
      continue;
    }
    LogLine("[Updater] Removed the old version %s\n", f.name.c_str());
    ++removed;
  }
  return removed;
}
