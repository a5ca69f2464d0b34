// Install locations: the shared dir of an install type, the master folder's standard folders, the
// names of versioned and temporary folders, the repair and reinstall clean-ups and the run's log
// file. Plain functions on the main thread; callers own the buffers they pass in.
#pragma once

#include <cstddef>

// Buffer sizes the install layout works with: every path built here is refused (with a logged
// error) rather than cut when it does not fit.
constexpr size_t kSharedDirSize = 5000;
constexpr size_t kStandardFolderPathSize = 1024;
constexpr size_t kUnrestrictedPathSize = 2048;

// True when the install type is "perm_all".
bool IsInstallForAllUsers(const char* install_type);

// A heap string of kSharedDirSize bytes (free with free()) holding "/opt" for "perm_all" and
// otherwise the real user's home from the password database followed by "/.Tessarin", which is
// created. Never nullptr.
char* GetSharedDir(const char* install_type);

// Repair (reinstall false): deletes every "Tessarin-*" entry of the master folder. Reinstall:
// deletes the whole master folder. Nothing happens when the master folder does not exist.
void CleanMasterFolder(const char* master_folder, bool reinstall);

// Creates "logs", "TSApps" and "TSAppsSharedConfig" inside the existing master folder.
void CreateStandardFolders(const char* master_folder);

// Creates install_folder/"unrestricted".
void CreateUnrestrictedFolder(const char* install_folder);

// out = folder/"Tessarin-" name "-" version "-complete". False (out holds "") when it does not fit.
[[nodiscard]] bool VersionFolderPath(char* out, size_t capacity, const char* folder,
                                     const char* name, const char* version);

// out = folder/"TessarinTemp-" <seconds> "-" <entries in folder> "-app". False (out holds "")
// when it does not fit.
[[nodiscard]] bool TempFolderPath(char* out, size_t capacity, const char* folder);

// Creates the master folder and its standard folders and opens this run's log file
// logs/Wrapper-<local time>-<ms>.log; when it cannot be opened the log stays on standard output.
void OpenLogFile(bool all_users, const char* master_folder);
