// Removing old versions after updates, so that disks do not fill up: for each component every
// version folder older than the newest goes, except the ones still needed (the application's last
// known good version, or without one the version before the newest, so that a failed first start
// of an update has something to fall back to) and any that something runs from (its in-use lock).
// The caller holds the master folder's install lock. Main thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One versioned folder of a component as found in the master folder.
struct VersionFolderEntry {
  std::string name;  // "Tessarin-<component>-<version>-complete"
  int32_t version = -1;
};

// The folders of master named exactly "Tessarin-<component>-<version>-complete" (the version
// without "-") that are folders and not links, in no particular order.
std::vector<VersionFolderEntry> ListVersionFolders(const std::string& master_folder,
                                                   const std::string& component);

// Which of the folders may go: those older than the newest, minus the ones kept. good_versions
// are the application's versions that started well (empty for the updater and the JRE, and when
// nothing is known: then the newest older version is kept as well when keep_fallback is set).
std::vector<VersionFolderEntry> PruneCandidates(const std::vector<VersionFolderEntry>& folders,
                                                const std::set<int32_t>& good_versions,
                                                bool keep_fallback);

// Removes each candidate that nothing runs from; logs what it removes and what it keeps. Returns
// how many folders were removed.
int PruneComponent(const std::string& master_folder, const std::string& component,
                   const std::set<int32_t>& good_versions, bool keep_fallback);
