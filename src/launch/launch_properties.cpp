#include "launch/launch_properties.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/field_reader.h"

long g_launch_retry_pause_ms = 500;

namespace {

constexpr int kRetries = 5;
constexpr size_t kLoggedValueLength = 99;
constexpr int32_t kLsoEntrySize = 1024;

long CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return 0;
  long count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// One attempt: create the file and write every byte. A short write (a full disk) removes the
// partial file and counts as a failed attempt, so the Java side never reads half a block. The file
// must be new: in an install for all users the folder is shared, and a file someone else placed
// under the name this run chose must not be what this user's updater reads (the next attempt
// picks another name).
// *error gets the errno of a failure (ENOSPC for a short write, which a full disk makes).
bool WriteBlockTo(const char* path, const char* bytes, size_t length, int* error) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  LogLine("[Extractor] Writing to file\n");
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = done == length;
  if (close(fd) != 0 && ok) {
    *error = errno;
    ok = false;
  }
  if (!ok) {
    LogLine("[Extractor] Failed writing launch properties to %s\n", path);
    unlink(path);
  }
  return ok;
}

// The user sees this line (on standard error and in the failure window) when the run ends with
// status 99.
void SetLaunchPropertiesFailureReason(int error, const char* path) {
  if (error == ENOSPC || error == EDQUOT) {
    SetFailureReason("The disk is full: the application's start-up settings could not be written "
                     "to %s. Free some space and start it again.",
                     path);
  } else {
    SetFailureReason("The application's start-up settings could not be written to %s: %s.", path,
                     strerror(error));
  }
}

}  // namespace

PropertyBlock* addLaunchProperties(const PropertyBlock* block, const char* update_url_field,
                                   const char* dynamic_update_url, const char* app_dir,
                                   const char* jre_name, const char* launcher_path) {
  LogLine("[Extractor] Creating launch properties\n");
  PropertyBlock* copy = block != nullptr ? CopyPropertyBlock(block, kLaunchPropertiesRoom)
                                         : CreatePropertyBlock(kLaunchPropertiesRoom);
  AddStaticProperty(copy, "update_url", update_url_field);
  if (update_url_field != nullptr && strcmp(update_url_field, "D") == 0 &&
      dynamic_update_url != nullptr) {
    AddDynamicProperty(copy, "update_url", dynamic_update_url);
  }
  AddStaticProperty(copy, "app_dir", app_dir);
  AddStaticProperty(copy, "jre_name", jre_name);
  AddStaticProperty(copy, "launched_from_dynprops", launcher_path);
  return copy;
}

void readLsoOptions(const char* lso_path, LaunchList* jvm_options, PropertyBlock* block) {
  LogLine("[Extractor] Checking LSO file\n");
  if (lso_path == nullptr) {
    LogError("Not a private JRE (no need to check for LSO file)\n");
    return;
  }
  LogLine("[Extractor] Reading %s\n", lso_path);
  FILE* file = fopen(lso_path, "rbe");
  bool exists = FileExists(lso_path);
  if (file == nullptr && exists) {
    for (int i = 0; i < kRetries && file == nullptr; ++i) {
      LogLine("[Extractor] LSO file does exist. Retrying (%d)...", i);
      file = fopen(lso_path, "rbe");
      if (file == nullptr) SleepMs(g_launch_retry_pause_ms);
    }
  }
  if (file == nullptr) {
    LogError("JRE LSO file does not exist\n");
    return;
  }
  LogLine("[Extractor] JRE LSO file exists\n");
  long count = ReadFileNumber(file, "LSO Count");
  LogLine("[Extractor] Found %ld JVM Options\n", count);
  char text[64];
  snprintf(text, sizeof text, "%ld", count);
  AddStaticProperty(block, "jvm_options_count", text);
  // The end of the file bounds the loop: a count larger than the file holds cannot spin.
  for (long j = 0; j < count; ++j) {
    char* value = ReadFileString(file, "LSO Entry", kLsoEntrySize);
    if (feof(file) && value[0] == '\0') {
      free(value);
      LogError("[Extractor] LSO file ends after %ld of %ld options\n", j, count);
      break;
    }
    jvm_options->Add(value);
    char name[64];
    snprintf(name, sizeof name, "jvm_options_%ld", j);
    if (strlen(value) > kLoggedValueLength) {
      LogLine("[Extractor] Launch Prop: %s = %.*s...\n", name, static_cast<int>(kLoggedValueLength),
              value);
    } else {
      LogLine("[Extractor] Launch Prop: %s = %s\n", name, value);
    }
    AddStaticProperty(block, name, value);
    free(value);
  }
  fclose(file);
}

bool makeLaunchPropertiesPath(char* out, size_t capacity, const char* app_dir) {
  char name[96];
  snprintf(name, sizeof name, "TSLaunchProperties-%lu-%ld", ClockMs(), CountEntries(app_dir));
  return BuildPath(out, capacity, app_dir, {"unrestricted", name});
}

namespace {

// 64 bits no one can guess: from the kernel (getrandom, by its system call number, as glibc 2.17
// has no wrapper; /dev/urandom before Linux 3.17), else the clock and the process id.
uint64_t UnguessableNumber() {
  uint64_t number = 0;
#ifdef SYS_getrandom
  if (syscall(SYS_getrandom, &number, sizeof number, 0) == static_cast<long>(sizeof number)) {
    return number;
  }
#endif
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = read(fd, &number, sizeof number);
    close(fd);
    if (got == static_cast<ssize_t>(sizeof number)) return number;
  }
  return (static_cast<uint64_t>(ClockMs()) << 20) ^ static_cast<uint64_t>(getpid());
}

// A retry after the name was taken: in an install for all users anyone may create files in the
// "unrestricted" folder, and the plain names can be foreseen, so a user who planted links under
// the next names would make every start fail. The retry's name carries a part no one can guess.
bool MakeUnguessableLaunchPropertiesPath(char* out, size_t capacity, const char* app_dir) {
  char suffix[24];
  snprintf(suffix, sizeof suffix, "-%016llx",
           static_cast<unsigned long long>(UnguessableNumber()));
  return makeLaunchPropertiesPath(out, capacity, app_dir) && AppendText(out, capacity, suffix);
}

}  // namespace

char* writeLaunchProperties(const char* app_dir, const PropertyBlock* block) {
  LogLine("[Extractor] Writing launch properties file\n");
  size_t length = BlockLength(block);
  char path[kPathBufferSize];
  bool made = makeLaunchPropertiesPath(path, sizeof path, app_dir);
  LogLine("[Extractor] Writing launch properties to %s (length: %d)\n", path,
          static_cast<int>(length));
  int error = ENAMETOOLONG;
  bool written = made && WriteBlockTo(path, block->bytes, length, &error);
  for (int i = 0; !written && i < kRetries; ++i) {
    const bool name_taken = error == EEXIST;
    if (!name_taken) SleepMs(g_launch_retry_pause_ms);
    made = name_taken ? MakeUnguessableLaunchPropertiesPath(path, sizeof path, app_dir)
                      : makeLaunchPropertiesPath(path, sizeof path, app_dir);
    LogLine("[Retry] Writing launch properties to %s\n", path);
    error = ENAMETOOLONG;
    written = made && WriteBlockTo(path, block->bytes, length, &error);
  }
  if (!written) {
    SetLaunchPropertiesFailureReason(error, made ? path : app_dir);
    LogError("Unable to write Launch Properties file! Cannot run!\n");
    exit(99);
  }
  LogLine("[Extractor] Finished writing launch properties file\n");
  return strdup(path);
}
