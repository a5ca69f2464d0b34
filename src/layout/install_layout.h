// Install locations: the shared dir of an install type, the master folder's standard folders, the
// names of versioned and temporary folders, the repair and reinstall clean-ups and the run's log
// file. Plain functions on the main thread; callers own the buffers they pass in.
#pragma once

#include <cstddef>
#include <string>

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

// The home folder recorded in the password database for the real user id (an absolute HOME only
// for an account without an entry). Ends the process when none is known.
std::string RealUserHome();
// The same, but "" instead of ending the process when no home is known.
std::string KnownRealUserHome();

// Repair (reinstall false): removes every "Tessarin-*" entry of the master folder. Reinstall:
// removes everything in it but the install lock file (which another process may hold) and the
// folder itself. Version folders go by way of a trash name (RetireVersionFolderUnlessLocked), so
// that an interrupted clean-up never leaves a half-deleted folder under a name that counts as
// installed. When any version folder is in use (its marker locked by a running program) nothing
// is removed and the result is false. Nothing happens when the master folder does not exist or
// is a symbolic link (never followed). The caller holds the install lock.
bool CleanMasterFolder(const char* master_folder, bool reinstall);

// Moves the broken version folder folder_name of master_folder into "Damaged" (made when missing)
// under a name of its own there: a broken JRE is never deleted, and nothing already in "Damaged"
// is replaced. When "Damaged" cannot be used, the folder goes to "TessarinDamaged_<pid>_<n>" in
// the master folder, a name no version search picks. False when it could not be moved at all.
// The caller holds the install lock.
bool SetAsideBrokenJre(const char* master_folder, const char* folder_name);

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

// Creates a new temporary folder (mode 0755) named like TempFolderPath, raising the count until
// the name is free: a folder that exists already may be another installer's, and two must never
// extract into one. False (out holds "", *error_number the errno) when none can be made: no rights
// (the run's cue to elevate), no room, or a name that does not fit.
[[nodiscard]] bool CreateTempFolder(char* out, size_t capacity, const char* folder,
                                    int* error_number);

// Creates the master folder and its standard folders and opens this run's log file
// logs/Wrapper-<local time>-<ms>.log; when it cannot be opened the log stays on standard output.
// Once it is open, the oldest launcher logs beyond kKeptLogFiles go (log_pruning.h).
void OpenLogFile(bool all_users, const char* master_folder);

// out = master_folder/"logs"/<prefix><local time "%Y-%m-%d-%H-%M-%S">-<ms>.log. False (out holds
// "") when it does not fit.
[[nodiscard]] bool LogFilePath(char* out, size_t capacity, const char* master_folder,
                               const char* prefix);
// Opens path for the logger (created, or truncated unless exclusive; never through a link).
// False when it cannot be opened (with exclusive, also when it exists; errno tells); logging then
// stays on standard output.
bool OpenLogFileAt(const char* path, bool exclusive);
