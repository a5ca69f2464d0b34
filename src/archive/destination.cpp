#include "archive/destination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "support/log.h"

namespace {

// Removal recurses once per folder level; entry paths of at most 1023 bytes cannot go deeper than
// this, and a tree someone else deepened meanwhile is left alone beyond it.
constexpr int kMaxRemovalDepth = 1024;

// What extractions created in one destination: only the roots of created subtrees are kept (a
// path whose ancestor was created is inside a root already), so a fresh destination holds just
// its top-level names however many entries the archives have.
struct Journal {
  std::set<std::string> roots;
  std::vector<std::string> order;  // roots in creation order, removed in reverse
};

std::mutex journal_lock;
// Keyed by the destination's device and inode, so that two spellings of one folder share a record.
// Allocated once and never freed: a reader thread may end the process while another holds it.
std::map<std::pair<unsigned long long, unsigned long long>, Journal>* journals = nullptr;

Journal& JournalFor(unsigned long long device, unsigned long long inode) {
  if (journals == nullptr)
    journals = new std::map<std::pair<unsigned long long, unsigned long long>, Journal>;
  return (*journals)[{device, inode}];
}

void RecordLocked(Journal& journal, const std::string& relative) {
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    if (journal.roots.count(relative.substr(0, slash)) > 0) return;
  }
  if (journal.roots.insert(relative).second) journal.order.push_back(relative);
}

bool IsLinkAt(int folder, const char* name) {
  struct stat st;
  return fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int OpenFolderAt(int folder, const char* name) {
  return openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes name in folder and, for a folder, everything in it; links are removed, never entered.
void RemoveAt(int folder, const char* name, int depth) {
  struct stat st;
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(folder, name, 0);
    return;
  }
  if (depth < kMaxRemovalDepth) {
    int fd = OpenFolderAt(folder, name);
    if (fd >= 0) {
      DIR* dir = fdopendir(fd);
      if (dir == nullptr) {
        close(fd);
      } else {
        std::vector<std::string> names;
        while (struct dirent* entry = readdir(dir)) {
          if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
          }
        }
        for (const std::string& child : names) RemoveAt(dirfd(dir), child.c_str(), depth + 1);
        closedir(dir);
      }
    }
  }
  unlinkat(folder, name, AT_REMOVEDIR);
}

}  // namespace

bool ParseEntryPath(const char* text, bool folder_entry, EntryPath* path, std::string* reason) {
  path->parts.clear();
  path->relative.clear();
  if (text[0] == '/') {
    *reason = "absolute path";
    return false;
  }
  const char* start = text;
  for (;;) {
    const char* end = strchr(start, '/');
    std::string part = end == nullptr ? std::string(start) : std::string(start, end - start);
    if (part == "..") {
      *reason = "\"..\" in path";
      return false;
    }
    if (!part.empty() && part != ".") path->parts.push_back(part);
    if (end == nullptr) break;
    start = end + 1;
  }
  if (path->parts.empty()) {
    *reason = "empty path";
    return false;
  }
  // A file needs a name of its own: "a/b/" or "a/b/." name the folder a/b.
  const char* last = strrchr(text, '/');
  last = last == nullptr ? text : last + 1;
  if (!folder_entry && (last[0] == '\0' || strcmp(last, ".") == 0)) {
    *reason = "file path does not end in a name";
    return false;
  }
  for (const std::string& part : path->parts) {
    if (!path->relative.empty()) path->relative.push_back('/');
    path->relative += part;
  }
  return true;
}

DestinationFolder::DestinationFolder(const char* path) : path_(path) {
  folder_ = UniqueFd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.ok() && errno == ENOENT && mkdir(path, 0755) == 0) {
    chmod(path, 0755);
    folder_ = UniqueFd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  struct stat st;
  if (folder_.ok() && fstat(folder_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

void DestinationFolder::Record(const std::string& relative) {
  std::lock_guard<std::mutex> held(journal_lock);
  RecordLocked(JournalFor(device_, inode_), relative);
}

bool DestinationFolder::IsLink(int parent, const std::string& name) const {
  return IsLinkAt(parent, name.c_str());
}

Resolved DestinationFolder::OpenParent(const EntryPath& entry, UniqueFd* parent) {
  int current = folder_.get();
  UniqueFd held;
  std::string relative;
  for (size_t i = 0; i + 1 < entry.parts.size(); ++i) {
    const char* name = entry.parts[i].c_str();
    if (!relative.empty()) relative.push_back('/');
    relative += entry.parts[i];
    if (mkdirat(current, name, 0755) == 0) {
      // Mode 0755 whatever the umask, like every folder the launcher makes.
      fchmodat(current, name, 0755, 0);
      Record(relative);
    }
    UniqueFd next(OpenFolderAt(current, name));
    if (!next.ok()) {
      int saved = errno;
      if (IsLinkAt(current, name)) return Resolved::kThroughLink;
      errno = saved;
      return Resolved::kFailed;
    }
    held = std::move(next);
    current = held.get();
  }
  if (held.ok()) {
    *parent = std::move(held);
  } else {
    *parent = UniqueFd(fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    if (!parent->ok()) return Resolved::kFailed;
  }
  return Resolved::kOk;
}

Resolved DestinationFolder::MakeFolder(int parent, const EntryPath& entry) {
  const char* name = entry.parts.back().c_str();
  if (mkdirat(parent, name, 0755) == 0) {
    fchmodat(parent, name, 0755, 0);
    Record(entry.relative);
    return Resolved::kOk;
  }
  if (IsLinkAt(parent, name)) return Resolved::kThroughLink;
  return Resolved::kOk;
}

Resolved DestinationFolder::OpenFileForWriting(int parent, const std::string& name,
                                               const std::string& relative, UniqueFd* file) {
  // New files get the process's default mode, as any file the launcher writes.
  int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    Record(relative);
  } else if (errno == EEXIST) {
    fd = openat(parent, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    int saved = errno;
    if (IsLinkAt(parent, name.c_str())) return Resolved::kThroughLink;
    errno = saved;
    return Resolved::kFailed;
  }
  *file = UniqueFd(fd);
  return Resolved::kOk;
}

void RollBackDestination(const char* destination) {
  UniqueFd folder(open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!folder.ok() || fstat(folder.get(), &st) != 0) return;
  std::vector<std::string> order;
  {
    std::lock_guard<std::mutex> held(journal_lock);
    Journal& journal = JournalFor(st.st_dev, st.st_ino);
    order.swap(journal.order);
    journal.roots.clear();
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    EntryPath path;
    std::string reason;
    if (!ParseEntryPath(it->c_str(), true, &path, &reason)) continue;
    // Walk down without following links; a root whose folders changed meanwhile is left alone.
    UniqueFd parent(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; parent.ok() && i + 1 < path.parts.size(); ++i) {
      parent = UniqueFd(OpenFolderAt(parent.get(), path.parts[i].c_str()));
    }
    if (!parent.ok()) continue;
    LogLine("[Unarchiver] Deleting %s/%s\n", destination, it->c_str());
    RemoveAt(parent.get(), path.parts.back().c_str(), 0);
  }
  folder = UniqueFd();
  if (rmdir(destination) == 0) LogLine("[Unarchiver] Deleted folder %s\n", destination);
}
