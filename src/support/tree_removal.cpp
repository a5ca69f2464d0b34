#include "support/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/unique_fd.h"

int g_tree_removal_open_depth = 64;

namespace {

// How often one name is looked at again after it changed under the walk (a folder swapped for a
// link, a file for a folder). Someone who keeps swapping wins no more than leaving that entry.
constexpr int kAttemptsPerEntry = 8;
// Passes over the top folder, each taking folders that were moved up in the one before. A tree
// of kMaxPasses times the open depth in levels is removed; beyond that the rest is left.
constexpr int kMaxPasses = 4096;
constexpr char kMovedUpPrefix[] = "TessarinDeep_";

// Opens a folder below dir_fd without following a link at name. O_NONBLOCK and O_NOCTTY: nothing
// swapped in may hold the walk or become its terminal.
int OpenFolderAt(int dir_fd, const char* name) {
  return openat(dir_fd, name,
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// The entries of the open folder, "." and ".." left out. Read in full before anything is
// removed, since removing entries while a listing is open may skip some of them.
bool ListNames(int dir_fd, std::vector<std::string>* names) {
  int copy = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);  // fdopendir takes over what it is given
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return false;
  }
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names->emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

class Walk {
 public:
  Walk(int top_fd, dev_t device) : top_fd_(top_fd), device_(device) {}

  // Empties the top folder, pass after pass while folders were moved up into it.
  bool EmptyTop(const std::string& shown) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      moved_up_ = false;
      bool whole = Empty(top_fd_, shown, 0);
      if (!moved_up_) return whole;
    }
    LogLine("[DeleteFolder] %s is too deep to remove; the rest is left\n", shown.c_str());
    return false;
  }

 private:
  // Removes everything inside dir_fd; false when anything stayed.
  bool Empty(int dir_fd, const std::string& shown, int depth) {
    std::vector<std::string> names;
    if (!ListNames(dir_fd, &names)) {
      LogLine("Failed to delete %s\n", shown.c_str());
      return false;
    }
    bool whole = true;
    for (const std::string& name : names) {
      if (!RemoveEntry(dir_fd, name.c_str(), Join(shown, name), depth)) whole = false;
    }
    return whole;
  }

  // Removes the entry name of dir_fd, whatever it has become by the time it is looked at.
  bool RemoveEntry(int dir_fd, const char* name, const std::string& shown, int depth) {
    for (int attempt = 0; attempt < kAttemptsPerEntry; ++attempt) {
      struct stat st;
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // gone meanwhile
        LogLine("Failed to delete file %s\n", shown.c_str());
        return false;
      }
      if (!S_ISDIR(st.st_mode)) {
        LogLine("Deleting FILE %s\n", shown.c_str());
        if (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
        if (errno == EISDIR) continue;  // a folder took its place: look again
        LogLine("Failed to delete file %s\n", shown.c_str());
        return false;
      }
      if (st.st_dev != device_) return LeaveMountPoint(shown);
      LogLine("Deleting DIR %s\n", shown.c_str());
      UniqueFd child(OpenFolderAt(dir_fd, name));
      if (!child.ok()) {
        // A link or a file took the folder's place (ELOOP, ENOTDIR), or it went (ENOENT): the
        // name is looked at again and whatever sits there now is removed as what it is.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;
        LogLine("Failed to delete %s\n", shown.c_str());
        return false;
      }
      struct stat opened;
      if (fstat(child.get(), &opened) != 0) {
        LogLine("Failed to delete %s\n", shown.c_str());
        return false;
      }
      // Another folder may have been swapped in since the look above: it sits inside the tree
      // now, so it goes too, unless it is a mount of another file system.
      if (opened.st_dev != device_) return LeaveMountPoint(shown);
      if (depth + 1 >= g_tree_removal_open_depth) {
        child.reset();
        return MoveUp(dir_fd, name, shown);
      }
      bool emptied = Empty(child.get(), shown, depth + 1);
      child.reset();
      if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return emptied;
      if (!emptied && errno == ENOTEMPTY) {
        LogLine("Failed to delete %s\n", shown.c_str());
        return false;
      }
      // Something else took the name since it was opened (ENOTDIR: a link or a file; ENOTEMPTY:
      // another folder, or new entries): look again.
      if (errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST) continue;
      LogLine("Failed to delete %s\n", shown.c_str());
      return false;
    }
    LogLine("Failed to delete %s (it kept changing)\n", shown.c_str());
    return false;
  }

  bool LeaveMountPoint(const std::string& shown) {
    LogLine("[DeleteFolder] Not entering %s: another file system is mounted there\n",
            shown.c_str());
    return false;
  }

  // Moves a folder deeper than the open depth into the top folder, where a later pass removes
  // it. renameat stays on the one file system and inside the tree; a name that is taken is
  // skipped (rename refuses a folder in the way that holds anything, and an empty one is part of
  // the tree anyway).
  bool MoveUp(int dir_fd, const char* name, const std::string& shown) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string target = kMovedUpPrefix + std::to_string(next_moved_up_++);
      if (renameat(dir_fd, name, top_fd_, target.c_str()) == 0) {
        moved_up_ = true;
        return true;
      }
      if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) break;
    }
    LogLine("Failed to delete %s (too deep, and it cannot be moved up)\n", shown.c_str());
    return false;
  }

  const int top_fd_;
  const dev_t device_;
  bool moved_up_ = false;
  unsigned long next_moved_up_ = 0;
};

}  // namespace

TreeRemoval EmptyTree(int folder_fd, const char* shown) {
  struct stat st;
  if (fstat(folder_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return TreeRemoval::kCannotOpen;
  Walk walk(folder_fd, st.st_dev);
  return walk.EmptyTop(shown) ? TreeRemoval::kRemoved : TreeRemoval::kPartly;
}

TreeRemoval RemoveTree(const char* path) {
  UniqueFd folder(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                                 O_NOCTTY));
  if (!folder.ok()) return TreeRemoval::kCannotOpen;
  TreeRemoval result = EmptyTree(folder.get(), path);
  if (result == TreeRemoval::kCannotOpen) return result;
  folder.reset();
  // The folder itself goes by its path: the path is the caller's, down to this folder. rmdir never
  // follows a link in the last part, and removes only an empty folder.
  if (rmdir(path) != 0 && errno != ENOENT) return TreeRemoval::kPartly;
  return result;
}
