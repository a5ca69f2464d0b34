#include "support/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/log.h"
#include "support/process.h"

long g_rename_retry_pause_ms = 300;

namespace {

// Streams every file copy; one buffer for the whole process (main thread only).
char copy_buffer[50000];

// Link cycles and absurd depths end a copy instead of recursing without end.
constexpr int kMaxCopyDepth = 128;

bool IsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Streams source into destination; false when a read or a write failed.
bool CopyStream(FILE* source, FILE* destination) {
  for (;;) {
    size_t got = fread(copy_buffer, 1, sizeof copy_buffer, source);
    if (got > 0 && fwrite(copy_buffer, 1, got, destination) != got) return false;
    if (got < sizeof copy_buffer) return !ferror(source);
  }
}

// Opens a folder for listing without following a symbolic link at its own path.
DIR* OpenFolderNoFollow(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close(fd);
  return dir;
}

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
  char from[kPathBufferSize];
  char to[kPathBufferSize];
  while (struct dirent* entry = readdir(dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    if (!BuildPath(from, source, entry->d_name) || !BuildPath(to, destination, entry->d_name)) {
      result = 1;
      break;
    }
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
    FILE* in = fopen(from, "rbe");
    if (in == nullptr) {
      LogLine("[CopyFolder] *************************** Unable to open source file for copy %s\n",
              from);
      result = 1;
      break;
    }
    FILE* out = fopen(to, "wbe");
    if (out == nullptr) {
      LogLine(
          "[CopyFolder] *************************** Unable to open destination file for copy %s\n",
          to);
      fclose(in);
      result = 1;
      break;
    }
    bool copied = CopyStream(in, out);
    fclose(in);
    // A short copy (a full disk) must not pass for a good one.
    if (fclose(out) != 0 || !copied) {
      LogLine("[CopyFolder] *************************** Failed to write %s\n", to);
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
  memcpy(path + have, text, add + 1);
  return true;
}

bool AppendPath(char* path, size_t capacity, const char* element) {
  size_t have = strlen(path);
  bool needs_separator = have == 0 || path[have - 1] != '/';
  size_t add = strlen(element) + (needs_separator ? 1 : 0);
  if (have + add + 1 > capacity) {
    LogLine("[Utils] ERROR - path too long, refusing to join '%s' and '%s'\n", path, element);
    return false;
  }
  if (needs_separator) path[have++] = '/';
  memcpy(path + have, element, strlen(element) + 1);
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
  FILE* f = fopen(path, "re");
  if (f != nullptr) {
    fclose(f);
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
  int rc = mkdir(path, 0755);
  ChModTree755(path);
  return rc == 0 ? 0 : -1;
}

void SetMode755(const char* path) {
  if (chmod(path, 0755) != 0) LogLine("[ChMod] Unable to set 755 for %s\n", path);
}

void ChModTree755(const char* path) {
  char logged[kPathBufferSize];
  snprintf(logged, sizeof logged, "chmod -R 755 %s", path);
  LogLine("[ChMod] Executing %s\n", logged);
  RunProgram({"chmod", "-R", "755", "--", path});
}

int DeleteFolder(const char* folder) {
  DIR* dir = OpenFolderNoFollow(folder);
  if (dir == nullptr) {
    LogLine("[DeleteFolder] Deleting from '%s' is NULL\n", folder);
    return 1;
  }
  char child[kPathBufferSize];
  while (struct dirent* entry = readdir(dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    if (!BuildPath(child, folder, entry->d_name)) continue;
    struct stat st;
    // lstat: a link to a folder is removed as a link, its target is never entered.
    if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode)) {
      LogLine("Deleting DIR %s\n", child);
      if (DeleteFolder(child) != 0) LogLine("Failed to delete %s\n", child);
    } else {
      LogLine("Deleting FILE %s\n", child);
      if (unlink(child) != 0) LogLine("Failed to delete file %s\n", child);
    }
  }
  closedir(dir);
  rmdir(folder);
  return 0;
}

int CopyFolder(const char* source, const char* destination) {
  return CopyFolderAt(source, destination, 0);
}

void CopyFile(const char* source, const char* destination) {
  LogLine("[Extractor] Copying FILE %s\n", destination);
  FILE* in = fopen(source, "rbe");
  if (in == nullptr) {
    LogLine("[Extractor] *************************** Unable to open source file for copy %s\n",
            source);
    return;
  }
  FILE* out = fopen(destination, "wbe");
  if (out == nullptr) {
    LogLine("[Extractor] *************************** Unable to open destination file for copy %s\n",
            destination);
    fclose(in);
    return;
  }
  bool copied = CopyStream(in, out);
  fclose(in);
  if (fclose(out) != 0 || !copied) {
    LogLine("[Extractor] *************************** Failed to write %s\n", destination);
  }
}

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
      CreateFolder(to);
      LogLine("[Rename] Created folder %s\n", to);
      if (CopyFolder(from, to) != 0) {
        LogLine("[Rename] Copy failed too! Severe filesystem issues.\n");
      } else {
        LogLine("[Rename] Copied %s to %s\n", from, to);
      }
      return;
    }
    LogLine("[Rename] Could not rename '%s' to '%s' [%d]\n", from, to, error);
    SleepMs(g_rename_retry_pause_ms);
    ++retries;
  }
  LogLine("[Rename] File '%s' renamed to '%s'\n", from, to);
}

void LogWorkingDir() {
  char dir[1024];
  if (getcwd(dir, sizeof dir) == nullptr) dir[0] = '\0';
  LogLine("[Extractor] Working dir is '%s'\n", dir);
}

void SleepMs(long milliseconds) {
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

int GetExePath(char* buffer, size_t size) {
  if (size == 0) return -1;
  memset(buffer, 0, size);
  ssize_t got = readlink("/proc/self/exe", buffer, size - 1);
  if (got < 0) return -1;
  LogLine("Path to exe is %s\n", buffer);
  return 0;
}

char* RunCommand(const char* command) {
  constexpr size_t kOutputSize = 10000;
  FILE* pipe = popen(command, "re");
  if (pipe == nullptr) return nullptr;
  char* output = static_cast<char*>(calloc(kOutputSize, 1));
  size_t have = 0;
  char chunk[1024];
  size_t got;
  // Keep draining past the buffer so the command never blocks on a full pipe.
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    size_t take = got < kOutputSize - 1 - have ? got : kOutputSize - 1 - have;
    memcpy(output + have, chunk, take);
    have += take;
  }
  pclose(pipe);
  output[have] = '\0';
  while (have > 0 && (output[have - 1] == ' ' || output[have - 1] == '\r' ||
                      output[have - 1] == '\n')) {
    output[--have] = '\0';
  }
  return output;
}
