/*
 * Takes file locks, moves old version folders aside and finishes freshly unpacked ones. In both
 * lock classes the lock lives exactly as long as the descriptor in fd_, so it is stored only after
 * locking succeeds and closing it is the release. RetireVersionFolder takes no lock itself; the
 * caller must hold them already. ApplyExecutableBits and PrepareJreFolder both split a relative
 * path first and then pass the parts to MakeExecutable, which opens them one by one from the
 * folder's descriptor.
 */
#include "updater/interim_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "jre/jre_setup.h"
#include "layout/install_layout.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/small_file.h"

namespace interim {

namespace {

constexpr char kLockFileName[] = "install.lock";
constexpr char kDescriptorName[] = "TessarinDescriptor";
constexpr size_t kMaxDescriptorBytes = 1 << 20;
constexpr auto kLockPoll = std::chrono::milliseconds(50);

// Takes the error number as an argument, so a caller can save errno before a close or another call
// changes it.
std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

// A whole-file open-file-description lock; true when taken, false when another holds a
// conflicting one (errno tells anything else).
bool SetLock(int fd, short type) {
  struct flock lock;
  // Zero start and length cover the whole file, however long it grows. The kernel also demands a
  // zero l_pid for this kind of lock.
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // Does not wait. The lock belongs to this one open of the file, so two opens conflict even
  // within a process, and closing another descriptor of the same file does not drop it.
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Gives 0 for an empty or unreadable file or text that is no number. The holder writes its pid
// after it has the lock, so a waiter may briefly read an older pid: good for a message, not for
// decisions.
long HolderPid(int fd) {
  char text[32] = {};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return strtol(text, nullptr, 10);
}

// Systems may report a conflicting lock with either value.
bool Busy(int error) { return error == EAGAIN || error == EACCES; }

// A path relative to the folder: "/"-separated, no empty, "." or ".." part.
bool SplitRelative(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  size_t start = 0;
  // Running up to and including the size makes an empty path or a trailing slash yield an empty
  // part, which is refused. "/etc/passwd" fails the same way on its first part; "a/b" gives two
  // parts and ends with start at 4.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts->push_back(part);
    start = slash + 1;
  }
  return !parts->empty();
}

// chmod 0755 of a regular file below folder, opening each part without following a link.
void MakeExecutable(int folder, const std::vector<std::string>& parts) {
  // The loop closes each level as it goes down, so it works on a duplicate and leaves the caller's
  // descriptor open.
  int at = dup(folder);
  for (size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
    // O_NOFOLLOW guards only the last part of a path, which is why each part gets its own openat.
    int next = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(at);
    at = next;
  }
  if (at < 0) return;
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  int file = openat(at, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  close(at);
  if (file < 0) return;
  struct stat st;
  // Type check and mode change use the same descriptor, so the file cannot be exchanged between
  // them.
  if (fstat(file, &st) == 0 && S_ISREG(st.st_mode)) fchmod(file, 0755);
  close(file);
}

}  // namespace

InstallLock::Outcome InstallLock::TryAcquire(const std::string& master_folder, std::string* error) {
  // A lock this object already holds is given up first, even if the new attempt then fails.
  Release();
  const std::string path = master_folder + "/" + kLockFileName;
  // O_CLOEXEC matters for the lock too: a program started by the holder would inherit the open
  // file and keep it locked after the holder released it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Reason("cannot open the install lock", path, errno);
    return kCannotOpen;
  }
  if (!SetLock(fd, F_WRLCK)) {
    int lock_error = errno;
    close(fd);
    if (Busy(lock_error)) return kBusy;
    *error = Reason("cannot lock", path, lock_error);
    return kCannotOpen;
  }
  fd_ = fd;
  // The holder's pid, so that a waiter can say whom it waits for.
  std::string pid = std::to_string(getpid()) + "\n";
  // The pid is only information; if writing it fails, the lock is held all the same.
  if (ftruncate(fd_, 0) == 0) (void)!pwrite(fd_, pid.data(), pid.size(), 0);
  return kTaken;
}

// Tries at least once, even with a wait of 0. Only a busy lock is retried; a lock file that cannot
// be opened is returned at once.
InstallLock::Outcome InstallLock::Acquire(const std::string& master_folder, long wait_ms,
                                          const std::function<void(long)>& on_wait,
                                          std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  bool told = false;
  for (;;) {
    Outcome outcome = TryAcquire(master_folder, error);
    if (outcome != kBusy) return outcome;
    if (!told && on_wait) {
      long holder = 0;
      // Opened separately just to read the pid. Closing it leaves the holder's lock alone, even
      // when the holder is in this process.
      int fd =
          open((master_folder + "/" + kLockFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        holder = HolderPid(fd);
        close(fd);
      }
      on_wait(holder);
      told = true;
    }
    // With a wait of 100 ms the tries fall at about 0, 50 and 100 ms, and the last one times out.
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = "the install lock of " + master_folder + " stayed busy";
      return kTimedOut;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

void InstallLock::Release() {
  // The lock file stays. If it were deleted, one process could hold the old file while another
  // locked a new one of the same name.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool CreateInUseMarker(const std::string& folder, std::string* error) {
  const std::string path = folder + "/" + kInUseMarker;
  // Neither truncates nor insists on a new file, so an existing marker and the locks on it are
  // kept.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Reason("cannot create", path, errno);
    return false;
  }
  // The mode given to open is reduced by the umask; this sets it in full.
  fchmod(fd, 0644);
  close(fd);
  return true;
}

bool InUseLock::LockShared(const std::string& folder) {
  Release();
  int fd =
      open((folder + "/" + kInUseMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  if (!SetLock(fd, F_RDLCK)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool InUseLock::TryLockExclusive(const std::string& folder) {
  Release();
  // A write lock needs a descriptor open for writing, while the shared lock above manages with a
  // read-only one.
  int fd =
      open((folder + "/" + kInUseMarker).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SetLock(fd, F_WRLCK)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InUseLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RetireVersionFolder(const std::string& master_folder, const std::string& folder_name,
                         std::string* error) {
  const std::string from = master_folder + "/" + folder_name;
  std::string trash;
  for (int n = 0;; ++n) {
    trash = master_folder + "/TessarinTrash_" + std::to_string(getpid()) + "_" + std::to_string(n);
    struct stat st;
    // lstat also sees a dangling link as a taken name. A folder left by an earlier process with
    // the same pid just moves n on by one.
    if (lstat(trash.c_str(), &st) != 0) break;
    if (n > 1000) {
      *error = "no free name to move " + from + " aside";
      return false;
    }
  }
  // A rename within the same folder is a single step, so no search sees a half-deleted version,
  // even if the process dies during the deletion.
  if (rename(from.c_str(), trash.c_str()) != 0) {
    *error = Reason("cannot move aside", from, errno);
    return false;
  }
  DeleteFolder(trash.c_str());
  return true;
}

// Parses the whole descriptor before changing a mode, so a bad line at the end leaves all files as
// they were.
bool ApplyExecutableBits(const std::string& folder, std::string* error) {
  std::string text;
  switch (ReadSmallFile(folder + "/" + kDescriptorName, kMaxDescriptorBytes, &text, error)) {
    case SmallFileRead::kMissing:
      return true;
    case SmallFileRead::kFailed:
      return false;
    case SmallFileRead::kOk:
      break;
  }
  std::vector<std::vector<std::string>> executables;
  bool format_seen = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first equals sign, so a value may contain more of them. A zero byte would cut
    // the path short when it is opened, hence the refusal.
    size_t equals = line.find('=');
    if (equals == std::string::npos || line.find('\0') != std::string::npos ||
        line.find('\r') != std::string::npos) {
      *error = "a malformed line in " + folder + "/" + kDescriptorName;
      return false;
    }
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "format") {
      if (value != "1") {
        *error = "unknown descriptor format " + value;
        return false;
      }
      format_seen = true;
    } else if (key == "executable") {
      std::vector<std::string> parts;
      if (!SplitRelative(value, &parts)) {
        *error = "the executable path \"" + value + "\" leaves its folder";
        return false;
      }
      executables.push_back(parts);
    }
  }
  // Checked after the loop, so the format line may stand anywhere. Unknown keys are skipped.
  if (!format_seen) {
    *error = folder + "/" + kDescriptorName + " names no format";
    return false;
  }
  int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    *error = Reason("cannot open", folder, errno);
    return false;
  }
  // A listed path that is missing, a link or no regular file is passed over without an error.
  for (const auto& parts : executables) MakeExecutable(root, parts);
  close(root);
  return true;
}

bool IsIntactJre(const std::string& folder) {
  auto exists = [&](const char* relative) {
    struct stat st;
    return stat((folder + "/" + relative).c_str(), &st) == 0;
  };
  return exists("bin/java") &&
         (exists("lib/rt.jar") || exists("jre/lib/rt.jar") || exists("lib/modules"));
}

// Reports no failure to the caller. If the folder cannot be opened, only the execute bits are
// skipped and the later steps still run.
void PrepareJreFolder(const std::string& folder, const std::string& cacerts_override) {
  int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) {
    for (const char* programs : {"bin", "jre/bin"}) {
      DIR* dir = opendir((folder + "/" + programs).c_str());
      if (dir == nullptr) continue;
      std::vector<std::string> names;
      while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
          names.push_back(entry->d_name);
        }
      }
      closedir(dir);
      std::vector<std::string> parts;
      // Names of subfolders and links come through here too; MakeExecutable leaves them alone.
      for (const std::string& name : names) {
        if (SplitRelative(std::string(programs) + "/" + name, &parts)) MakeExecutable(root, parts);
      }
    }
    std::vector<std::string> parts;
    for (const char* helper : {"lib/jspawnhelper", "lib/jexec"}) {
      if (SplitRelative(helper, &parts)) MakeExecutable(root, parts);
    }
    close(root);
  }
  LogLine("[Updater] Regenerating jsa...\n");
  regenerateJsa(folder.c_str());
  overrideCacerts(cacerts_override.c_str(), folder.c_str());
  CreateUnrestrictedFolder(folder.c_str());
}

}  // namespace interim
