// Stand-ins, for the updater only, of the install-integrity operations that the launcher's own
// install work brings into layout/ and jre/ (install lock, in-use marker and locks, retiring a
// version folder, execute bits from a component's descriptor, the JRE's set-up). They follow the
// shared design's names and file formats, so that the updater and the launcher lock and mark the
// same files; once those land the updater uses them and this file goes. Plain functions and RAII
// holders; any thread, one object per thread.
#pragma once

#include <functional>
#include <string>

namespace interim {

// The master folder's install lock: an open-file-description write lock on "<master>/install.lock"
// (whole file), with the holder's pid written into the file. Released by Release, by the
// destructor, or by the holder's death.
class InstallLock {
 public:
  enum Outcome { kTaken, kBusy, kTimedOut, kCannotOpen };

  InstallLock() = default;
  ~InstallLock() { Release(); }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  Outcome TryAcquire(const std::string& master_folder, std::string* error);
  // Waits at most wait_ms; on_wait is called once, with the holder's pid (0 when unknown), when
  // the lock is busy at first.
  Outcome Acquire(const std::string& master_folder, long wait_ms,
                  const std::function<void(long holder)>& on_wait, std::string* error);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "TessarinInUse": the empty file at the top of every version folder that whoever runs from the
// folder holds a shared lock on.
constexpr char kInUseMarker[] = "TessarinInUse";
[[nodiscard]] bool CreateInUseMarker(const std::string& folder, std::string* error);

class InUseLock {
 public:
  InUseLock() = default;
  ~InUseLock() { Release(); }
  InUseLock(const InUseLock&) = delete;
  InUseLock& operator=(const InUseLock&) = delete;

  // A shared lock for as long as this object holds it: the folder is in use.
  bool LockShared(const std::string& folder);
  // An exclusive lock without waiting: true only when nobody runs from the folder. A folder
  // without the marker, or whose marker cannot be locked, counts as in use.
  bool TryLockExclusive(const std::string& folder);
  void Release();

 private:
  int fd_ = -1;
};

// Removes a version folder of master (the caller holds the install lock and the folder's
// exclusive in-use lock): renamed first to "TessarinTrash_<pid>_<n>", a name no version search
// matches, then deleted. False (with *error) when it cannot be renamed.
[[nodiscard]] bool RetireVersionFolder(const std::string& master_folder,
                                       const std::string& folder_name, std::string* error);

// Gives mode 0755 to each "executable=" path of the folder's "TessarinDescriptor" that is a
// regular file inside the folder, never following a link at any level. A folder without a
// descriptor is left alone; false (with *error) for a descriptor that cannot be read or parsed.
[[nodiscard]] bool ApplyExecutableBits(const std::string& folder, std::string* error);

// bin/java and a class library (lib/rt.jar, jre/lib/rt.jar or lib/modules).
bool IsIntactJre(const std::string& folder);

// The JRE set-up of a freshly unpacked JRE folder, as the launcher does it: execute bits on its
// programs (the regular files of bin/ and jre/bin/, lib/jspawnhelper, lib/jexec), the class data
// sharing dump, the certificate store override (when cacerts_override exists) and the
// "unrestricted" folder.
void PrepareJreFolder(const std::string& folder, const std::string& cacerts_override);

}  // namespace interim
