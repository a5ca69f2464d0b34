#include "layout/durable_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "layout/no_follow.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/unique_fd.h"

bool g_flush_before_rename = true;

namespace {

// Entry paths of at most 1023 bytes cannot nest deeper than this; a deeper tree was not made by
// an extraction and is not walked further.
constexpr int kMaxDepth = 512;

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

// A file system that cannot flush a kind of file (EINVAL) or holds nothing to flush (EROFS) is
// not a loss of data; anything else is.
bool FlushFailed(int error) { return error != EINVAL && error != EROFS; }

bool Flush(int fd, const std::string& path, std::string* error) {
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (!FlushFailed(errno)) return true;
    *error = Describe("cannot flush", path, errno);
    return false;
  }
  return true;
}

enum class Pass { kStartWriteback, kWaitAndFlush };

// Walks the folder open as `folder` (named path for messages). The first pass only asks the
// kernel to start writing every file's dirty pages; the second waits for each file and flushes
// it, then flushes the folder after its contents.
bool Walk(int folder, const std::string& path, Pass pass, int depth, std::string* error) {
  if (depth > kMaxDepth) return true;
  for (const std::string& name : ListFolderAt(folder)) {
    std::string child = path + "/" + name;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.ok()) {
        *error = Describe("cannot open", child, errno);
        return false;
      }
      if (!Walk(sub.get(), child, pass, depth + 1, error)) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!file.ok()) {
      *error = Describe("cannot open", child, errno);
      return false;
    }
    if (pass == Pass::kStartWriteback) {
      // Only a hint: where it is not supported the second pass does all the work.
      sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    } else if (!Flush(file.get(), child, error)) {
      return false;
    }
  }
  return pass == Pass::kStartWriteback || Flush(folder, path, error);
}

}  // namespace

bool SyncTree(const char* root, std::string* error) {
  if (!g_flush_before_rename) return true;
  UniqueFd folder(open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    *error = Describe("cannot open", root, errno);
    return false;
  }
  return Walk(folder.get(), root, Pass::kStartWriteback, 0, error) &&
         Walk(folder.get(), root, Pass::kWaitAndFlush, 0, error);
}

bool SyncParentFolder(const char* path, std::string* error) {
  if (!g_flush_before_rename) return true;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  const std::string parent =
      slash == std::string::npos ? std::string(1, '.') : trimmed.substr(0, slash == 0 ? 1 : slash);
  UniqueFd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    *error = Describe("cannot open", parent, errno);
    return false;
  }
  return Flush(folder.get(), parent, error);
}

namespace {

// An existing folder of the final name: kept when intact, refused otherwise.
Placement KeepExisting(const char* temp, const char* final_folder,
                       bool (*is_intact)(const char*), std::string* error) {
  struct stat st;
  if (lstat(final_folder, &st) == 0 && S_ISDIR(st.st_mode) &&
      (is_intact == nullptr || is_intact(final_folder))) {
    LogLine("[Extractor] %s is installed already; the new copy in %s is discarded\n", final_folder,
            temp);
    DeleteFolder(temp);
    return Placement::kKeptExisting;
  }
  *error = std::string(final_folder) + " exists but is not a complete install; it is left as it is";
  return Placement::kFailed;
}

}  // namespace

Placement PlaceComponentFolder(const char* temp, const char* final_folder,
                               bool (*is_intact)(const char*), std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (is_intact != nullptr && !is_intact(temp)) {
    *error = std::string(temp) + " does not hold a complete component";
    return Placement::kFailed;
  }
  if (!SyncTree(temp, error)) {
    // The flush's own errno: nothing since it failed has set another.
    SetWriteFailureReason(errno);
    *error = "unable to write " + std::string(temp) + " to disk (" + *error + ")";
    return Placement::kFailed;
  }
  struct stat st;
  if (lstat(final_folder, &st) == 0) return KeepExisting(temp, final_folder, is_intact, error);
  LogWorkingDir();
  if (RenameNoReplace(temp, final_folder) != 0) {
    int failure = errno;
    if (failure == EEXIST || failure == ENOTEMPTY) {
      return KeepExisting(temp, final_folder, is_intact, error);
    }
    // Some file systems cannot rename folders at all: Rename retries and then copies. The final
    // name is still free (checked above, under the install lock), so it deletes nothing.
    LogLine("[Rename] Could not rename '%s' to '%s' [%d]\n", temp, final_folder, failure);
    Rename(temp, final_folder);
    if (lstat(final_folder, &st) != 0) {
      *error = "unable to move " + std::string(temp) + " to " + final_folder + ": " +
               strerror(failure);
      return Placement::kFailed;
    }
  } else {
    LogLine("[Rename] File '%s' renamed to '%s'\n", temp, final_folder);
  }
  // The data is safe already; without this flush only the new name might be lost, and the next
  // run would extract again.
  std::string sync_error;
  if (!SyncParentFolder(final_folder, &sync_error)) {
    LogLine("[Extractor] Unable to write the new name of %s to disk (%s)\n", final_folder,
            sync_error.c_str());
  }
  return Placement::kMoved;
}

void MoveFolderIntoPlace(const char* temp, const char* final_folder) {
  std::string error;
  if (PlaceComponentFolder(temp, final_folder, nullptr, &error) == Placement::kFailed) {
    LogError("[Extractor] %s; not installing it\n", error.c_str());
    exit(1);
  }
}
