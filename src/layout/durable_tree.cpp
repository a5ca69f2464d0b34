#include "layout/durable_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/log.h"
#include "support/paths.h"

bool g_flush_before_rename = true;

namespace {

// Entry paths of at most 1023 bytes cannot nest deeper than this; a deeper tree was not made by
// an extraction and is not walked further.
constexpr int kMaxDepth = 512;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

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

std::vector<std::string> ListFolder(int folder) {
  std::vector<std::string> names;
  int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return names;
  }
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

enum class Pass { kStartWriteback, kWaitAndFlush };

// Walks the folder open as `folder` (named path for messages). The first pass only asks the
// kernel to start writing every file's dirty pages; the second waits for each file and flushes
// it, then flushes the folder after its contents.
bool Walk(int folder, const std::string& path, Pass pass, int depth, std::string* error) {
  if (depth > kMaxDepth) return true;
  for (const std::string& name : ListFolder(folder)) {
    std::string child = path + "/" + name;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.ok()) {
        *error = Describe("cannot open", child, errno);
        return false;
      }
      if (!Walk(sub.get(), child, pass, depth + 1, error)) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    Fd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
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
  Fd folder(open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  Fd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    *error = Describe("cannot open", parent, errno);
    return false;
  }
  return Flush(folder.get(), parent, error);
}

void MoveFolderIntoPlace(const char* temp, const char* final_folder) {
  std::string error;
  if (!SyncTree(temp, &error)) {
    LogError("[Extractor] Unable to write %s to disk (%s); not installing it\n", temp,
             error.c_str());
    exit(1);
  }
  Rename(temp, final_folder);
  // The data is safe already; without this flush only the new name might be lost, and the next
  // run would extract again.
  if (!SyncParentFolder(final_folder, &error)) {
    LogLine("[Extractor] Unable to write the new name of %s to disk (%s)\n", final_folder,
            error.c_str());
  }
}
