// The in-use marker of a version folder and the locks on it. Every version folder (updater, JRE,
// application) holds an empty file "TessarinInUse", made in the temporary folder before the folder
// gets its "-complete" name. Whoever runs from a version folder holds a shared lock on that file
// for as long as it runs; whoever removes a version folder first takes the master folder's install
// lock, then an exclusive lock on the marker, so that a folder something still runs from is never
// removed. The locks are record locks (support/record_lock.h), which conflict with the POSIX record
// locks that Java's FileChannel.lock takes. One InUseLock per holder; not shared between threads.
#pragma once

#include <string>

constexpr char kInUseMarkerName[] = "TessarinInUse";
// Prefix of the names a version folder is renamed to just before it is deleted: no "-" in it, so
// no versioned-folder search ever picks a folder half deleted.
constexpr char kTrashPrefix[] = "TessarinTrash_";

// Creates folder/TessarinInUse as an empty regular file of mode 0644 (an existing one is kept),
// never through a symbolic link. False with *error when it cannot be made.
[[nodiscard]] bool CreateInUseMarker(const char* folder, std::string* error);

class InUseLock {
 public:
  constexpr InUseLock() = default;
  ~InUseLock() { Release(); }
  InUseLock(const InUseLock&) = delete;
  InUseLock& operator=(const InUseLock&) = delete;

  // A shared lock on folder's marker, for running from the folder: many may hold it at once.
  // False (with *error) when the folder has no marker or someone is removing the folder. Never
  // waits.
  [[nodiscard]] bool LockShared(const char* folder, std::string* error);
  // The exclusive lock that removing the folder needs. False (with *error) when the folder has no
  // marker, the marker cannot be opened for writing, or anything holds a lock on it: in all these
  // cases the folder counts as in use. Never waits.
  [[nodiscard]] bool TryLockExclusive(const char* folder, std::string* error);

  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  bool Lock(const char* folder, bool exclusive, std::string* error);
  int fd_ = -1;
};

// Removes the version folder folder_name of master_folder when nothing runs from it: takes the
// exclusive lock on its marker, renames it to "TessarinTrash_<pid>_<n>" while holding the lock,
// and deletes that. The caller holds the master folder's install lock. False (with *error) when
// the folder is in use (or has no marker) and was kept, or when it could not be moved aside; a
// folder that was moved aside but not wholly deleted counts as removed (*error says what stayed).
[[nodiscard]] bool RetireVersionFolder(const char* master_folder, const char* folder_name,
                                       std::string* error);

// Like RetireVersionFolder, but a folder without a marker (made before markers existed) is
// removed as well; one whose marker is locked by anyone is still kept. For an explicit repair
// or reinstall, where the user asked for every version to go.
[[nodiscard]] bool RetireVersionFolderUnlessLocked(const char* master_folder,
                                                   const char* folder_name, std::string* error);

// True when folder has a marker that somebody holds a lock on (a shared lock of a running
// program, or a removal in progress). A folder without a marker is not reported as locked.
bool IsVersionFolderLocked(const char* folder);
