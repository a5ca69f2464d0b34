#include "support/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "support/log.h"
#include "support/process.h"
#include "support/sigpipe.h"
#include "support/tree_removal.h"

long g_rename_retry_pause_ms = 300;

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)  // <linux/fs.h>, which clashes with <sys/mount.h>
#endif

namespace {

// Streams every file copy; one buffer for the whole process (main thread only).
char copy_buffer[50000];

// Link cycles and absurd depths end a copy instead of recursing without end.
constexpr int kMaxCopyDepth = 128;

bool IsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Streams source into destination through the shared copy buffer; false when a read or a write
// failed (a full disk must not pass for a good copy).
bool CopyStream(int source, int destination) {
  for (;;) {
    ssize_t got = read(source, copy_buffer, sizeof copy_buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(destination, copy_buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// Opens the source of a file copy. Only regular files (or links to them) are copied: a FIFO would
// block the copy for ever and a device could feed it without end, so those count as unreadable.
int OpenCopySource(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Opens the destination of a file copy for writing and empties it. New files get the default mode
// (0666 less the umask); an existing file keeps its mode. When the destination is the source
// itself (a link back into the source tree), emptying it would lose the data: *same is set and
// nothing is touched.
int OpenCopyDestination(const char* path, int source, bool* same) {
  *same = false;
  int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat in;
  struct stat out;
  if (fstat(source, &in) == 0 && fstat(fd, &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino) {
    *same = true;
    return fd;
  }
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

enum class CopyResult { kOk, kNoSource, kNoDestination, kWriteFailed };

CopyResult CopyOneFile(const char* from, const char* to) {
  int in = OpenCopySource(from);
  if (in < 0) return CopyResult::kNoSource;
  bool same = false;
  int out = OpenCopyDestination(to, in, &same);
  if (out < 0) {
    close(in);
    return CopyResult::kNoDestination;
  }
  bool copied = same || CopyStream(in, out);
  close(in);
  if (close(out) != 0) copied = false;
  return copied ? CopyResult::kOk : CopyResult::kWriteFailed;
}

// A 5000-byte path buffer per recursion level, on the heap: a deep tree must not exhaust the
// stack of the thread that copies it.
std::unique_ptr<char[]> NewPathBuffer() { return std::make_unique<char[]>(kPathBufferSize); }

int CopyFolderAt(const char* source, const char* destination, int depth) {
  if (depth > kMaxCopyDepth) {
    LogLine("[CopyFolder] *************************** Folder tree too deep (link cycle?) at %s\n",
            source);
    return 1;
  }
  DIR* dir = opendir(source);
  if (dir == nullptr) {
    LogLine("[CopyFolder] SourceDir from '%s' is NULL\n", source);
    return 1;
  }
  int result = 0;
  std::unique_ptr<char[]> from_buffer = NewPathBuffer();
  std::unique_ptr<char[]> to_buffer = NewPathBuffer();
  char* from = from_buffer.get();
  char* to = to_buffer.get();
  while (struct dirent* entry = readdir(dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    if (!BuildPath(from, kPathBufferSize, source, {entry->d_name}) ||
        !BuildPath(to, kPathBufferSize, destination, {entry->d_name})) {
      result = 1;
      break;
    }
    // stat, not lstat: a link to a folder is copied as a folder, a link to a file as its content.
    struct stat st;
    if (stat(from, &st) == 0 && S_ISDIR(st.st_mode)) {
      LogLine("[CopyFolder] Copying DIR %s\n", to);
      int rc = CreateFolder(to);
      if (rc != 0) {
        LogLine(
            "[CopyFolder] *************************** Failed to copy %s to %s (could not create "
            "target folder)\n",
            from, to);
        result = rc;
        break;
      }
      rc = CopyFolderAt(from, to, depth + 1);
      if (rc != 0) {
        LogLine("[CopyFolder] *************************** Failed to copy %s to %s\n", from, to);
        result = rc;
        break;
      }
      continue;
    }
    LogLine("[CopyFolder] Copying FILE %s\n", to);
    CopyResult copied = CopyOneFile(from, to);
    if (copied == CopyResult::kNoSource) {
      LogLine("[CopyFolder] *************************** Unable to open source file for copy %s\n",
              from);
    } else if (copied == CopyResult::kNoDestination) {
      LogLine(
          "[CopyFolder] *************************** Unable to open destination file for copy %s\n",
          to);
    } else if (copied == CopyResult::kWriteFailed) {
      LogLine("[CopyFolder] *************************** Failed to write %s\n", to);
    }
    if (copied != CopyResult::kOk) {
      result = 1;
      break;
    }
  }
  closedir(dir);
  return result;
}

}  // namespace

bool AppendText(char* path, size_t capacity, const char* text) {
  size_t have = strlen(path);
  size_t add = strlen(text);
  if (have + add + 1 > capacity) {
    LogLine("[Utils] ERROR - path too long, refusing to join '%s' and '%s'\n", path, text);
    return false;
  }
  memmove(path + have, text, add + 1);
  return true;
}

bool AppendPath(char* path, size_t capacity, const char* element) {
  size_t have = strlen(path);
  // An empty path has no folder to join to: turning it into "/element" would silently point at
  // the root folder, so it is refused like a path that does not fit.
  if (have == 0) {
    LogLine("[Utils] ERROR - refusing to join '%s' to an empty path\n", element);
    return false;
  }
  bool needs_separator = path[have - 1] != '/';
  size_t element_length = strlen(element);
  size_t add = element_length + (needs_separator ? 1 : 0);
  if (have + add + 1 > capacity) {
    LogLine("[Utils] ERROR - path too long, refusing to join '%s' and '%s'\n", path, element);
    return false;
  }
  // memmove first and the separator after: the element may be a piece of the path itself.
  memmove(path + have + (needs_separator ? 1 : 0), element, element_length);
  if (needs_separator) path[have] = '/';
  path[have + add] = '\0';
  return true;
}

bool BuildPath(char* out, size_t capacity, const char* base,
               std::initializer_list<const char*> elements) {
  if (capacity == 0) return false;
  size_t base_length = strlen(base);
  if (base_length + 1 > capacity) {
    LogLine("[Utils] ERROR - path too long, refusing '%s'\n", base);
    out[0] = '\0';
    return false;
  }
  memmove(out, base, base_length + 1);
  for (const char* element : elements) {
    if (!AppendPath(out, capacity, element)) {
      out[0] = '\0';
      return false;
    }
  }
  return true;
}

char* DuplicatePath(const char* path) { return strdup(path); }

bool FileExists(const char* path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    LogLine("[Utils] File exists: %s\n", path);
    return true;
  }
  LogLine("[Utils] File does NOT exist: %s\n", path);
  return false;
}

int CreateFolder(const char* path) {
  if (DIR* dir = opendir(path)) {
    closedir(dir);
    return 0;
  }
  if (mkdir(path, 0755) != 0) return -1;
  // mkdir's mode is cut by the umask; the folders we create are 0755 whatever it is. Only a folder
  // just made is changed: after a failed creation the path may be someone else's file.
  ChModTree755(path);
  return 0;
}

void SetMode755(const char* path) {
  if (chmod(path, 0755) != 0) LogLine("[ChMod] Unable to set 755 for %s\n", path);
}

void ChModTree755(const char* path) {
  // The system's chmod by its full path (a root run must not pick up another "chmod" from PATH),
  // with the path as one argument after "--": no shell, and a name starting with "-" is no option.
  const char* chmod_path = access("/bin/chmod", X_OK) == 0 ? "/bin/chmod" : "/usr/bin/chmod";
  LogLine("[ChMod] Executing %s -R 755 %s\n", chmod_path, path);
  RunProgram({chmod_path, "-R", "755", "--", path});
}

int DeleteFolder(const char* folder) {
  // The folder itself may be a link: remove the link and never enter the folder it points to.
  struct stat self;
  if (lstat(folder, &self) == 0 && S_ISLNK(self.st_mode)) {
    LogLine("Deleting FILE %s\n", folder);
    if (unlink(folder) != 0) LogLine("Failed to delete file %s\n", folder);
    return 0;
  }
  // Below the folder nothing goes by path: see support/tree_removal.h.
  if (RemoveTree(folder) == TreeRemoval::kCannotOpen) {
    LogLine("[DeleteFolder] Deleting from '%s' is NULL\n", folder);
    return 1;
  }
  return 0;
}

int CopyFolder(const char* source, const char* destination) {
  return CopyFolderAt(source, destination, 0);
}

void CopyFile(const char* source, const char* destination) {
  LogLine("[Extractor] Copying FILE %s\n", destination);
  switch (CopyOneFile(source, destination)) {
    case CopyResult::kOk:
      break;
    case CopyResult::kNoSource:
      LogLine("[Extractor] *************************** Unable to open source file for copy %s\n",
              source);
      break;
    case CopyResult::kNoDestination:
      LogLine(
          "[Extractor] *************************** Unable to open destination file for copy %s\n",
          destination);
      break;
    case CopyResult::kWriteFailed:
      LogLine("[Extractor] *************************** Failed to write %s\n", destination);
      break;
  }
}

namespace {

// The copy fallback of Rename. The target is a versioned folder that counts as installed as soon
// as it exists, so the copy is made in a sibling folder and renamed into place only when it is
// whole: a kill or a full disk during the copy leaves that sibling (which no versioned-folder
// search matches, as its name holds no "-"), never a half-filled target.
void CopyIntoPlace(const char* from, const char* to) {
  std::string parent(to);
  size_t slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? std::string(".") : parent.substr(0, slash == 0 ? 1 : slash);
  std::string temporary =
      parent + (parent.back() == '/' ? "" : "/") + ".tsRenameCopy" + std::to_string(getpid());
  if (FileExists(temporary.c_str())) DeleteFolder(temporary.c_str());
  CreateFolder(temporary.c_str());
  LogLine("[Rename] Created folder %s\n", to);
  if (CopyFolder(from, temporary.c_str()) != 0) {
    LogLine("[Rename] Copy failed too! Severe filesystem issues.\n");
    DeleteFolder(temporary.c_str());
    return;
  }
  if (rename(temporary.c_str(), to) != 0) {
    int error = errno;
    LogLine("[Rename] Could not move the copy '%s' to '%s' [%d]\n", temporary.c_str(), to, error);
    LogLine("[Rename] Copy failed too! Severe filesystem issues.\n");
    DeleteFolder(temporary.c_str());
    return;
  }
  LogLine("[Rename] Copied %s to %s\n", from, to);
}

}  // namespace

void Rename(const char* from, const char* to) {
  LogWorkingDir();
  if (FileExists(to)) {
    LogLine("[Rename] The target already exists. Deleting.\n");
    DeleteFolder(to);
  }
  int retries = 0;
  while (rename(from, to) != 0) {
    int error = errno;
    if (retries >= 10) {
      LogLine("[Rename] [FAIL] Could not rename '%s' to '%s' [%d]\n", from, to, error);
      LogLine("[Rename] Can do no better than a copy on this filesystem\n");
      CopyIntoPlace(from, to);
      return;
    }
    LogLine("[Rename] Could not rename '%s' to '%s' [%d]\n", from, to, error);
    SleepMs(g_rename_retry_pause_ms);
    ++retries;
  }
  LogLine("[Rename] File '%s' renamed to '%s'\n", from, to);
}

int RenameNoReplace(const char* from, const char* to) {
  // Through syscall: the C library's renameat2 wrapper is younger (glibc 2.28) than the oldest
  // systems the launcher runs on.
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return RenameNoReplaceFallback(from, to);
}

int RenameNoReplaceFallback(const char* from, const char* to) {
  struct stat st;
  if (lstat(from, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    // link() refuses a taken name as one step, so no other process can slip a file in between.
    if (link(from, to) == 0) {
      if (unlink(from) == 0) return 0;
      int error = errno;
      unlink(to);
      errno = error;
      return -1;
    }
    // File systems without hard links (FAT, some FUSE ones) answer EPERM or ENOTSUP; only they
    // go on to the check below.
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return -1;
  }
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

void LogWorkingDir() {
  char dir[1024];
  if (getcwd(dir, sizeof dir) == nullptr) dir[0] = '\0';
  LogLine("[Extractor] Working dir is '%s'\n", dir);
}

void SleepMs(long milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (milliseconds % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

unsigned long ClockMs() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
  return static_cast<unsigned long>(static_cast<uint32_t>(ms));
}

int ClockMsPart() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<int>(tv.tv_usec / 1000);
}

int64_t UnixSeconds() {
#ifdef SYS_clock_gettime64
  if (sizeof(time_t) < 8) {
    // The kernel's own 64-bit reading (Linux 5.1 and later): {int64 seconds, int64 nanoseconds}.
    struct {
      int64_t seconds;
      int64_t nanoseconds;
    } now;
    if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now) == 0) return now.seconds;
  }
#endif
  return static_cast<int64_t>(time(nullptr));
}

int GetExePath(char* buffer, size_t size) {
  if (size == 0) return -1;
  memset(buffer, 0, size);
  ssize_t got = readlink("/proc/self/exe", buffer, size - 1);
  if (got < 0) return -1;
  // A link that filled the whole room may have been cut: a shortened path would name another
  // file, so it is a failure, not a result.
  if (static_cast<size_t>(got) >= size - 1) return -1;
  LogLine("Path to exe is %s\n", buffer);
  return 0;
}

char* RunCommand(const char* command) {
  constexpr size_t kOutputSize = 10000;
  char* output = static_cast<char*>(calloc(kOutputSize, 1));
  if (output == nullptr) return nullptr;
  FILE* pipe;
  {
    ChildSignalMaskScope child_mask;  // popen takes no signal mask for its child
    pipe = popen(command, "re");
  }
  if (pipe == nullptr) {
    free(output);
    return nullptr;
  }
  size_t have = 0;
  bool cut = false;
  char chunk[1024];
  size_t got;
  // Keep draining past the buffer so that the command never blocks on a full pipe.
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    size_t room = kOutputSize - 1 - have;
    size_t take = got < room ? got : room;
    if (take < got) cut = true;
    memcpy(output + have, chunk, take);
    have += take;
  }
  pclose(pipe);
  output[have] = '\0';
  if (cut) {
    LogLine("[Utils] Output of '%s' is longer than %zu characters; the rest is dropped\n", command,
            kOutputSize - 1);
  }
  while (have > 0 && (output[have - 1] == ' ' || output[have - 1] == '\r' ||
                      output[have - 1] == '\n')) {
    output[--have] = '\0';
  }
  return output;
}
