#include "layout/no_follow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "support/unique_fd.h"

namespace {

// Opens folder/relative (a folder) one part at a time, never following a link; "" is folder.
UniqueFd OpenFolderNoFollow(const char* folder, std::string_view relative) {
  UniqueFd current(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t start = 0;
  while (current.ok() && start < relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string part(relative.substr(start, slash - start));
    start = slash + 1;
    if (part.empty()) continue;
    current.reset(
        openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

}  // namespace

bool MakeExecutableNoFollow(const char* folder, const std::string& relative) {
  size_t slash = relative.rfind('/');
  const std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  UniqueFd parent = OpenFolderNoFollow(
      folder, slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash));
  if (!parent.ok() || leaf.empty()) return false;
  struct stat st;
  if (fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  // Opened before the change, so that the mode goes to the file just checked and never through a
  // link put in its place meanwhile. O_NONBLOCK: nothing waits on a FIFO swapped in.
  UniqueFd file(openat(parent.get(), leaf.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (!file.ok() || fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    return false;
  }
  return fchmod(file.get(), 0755) == 0;
}

std::vector<std::string> ListFolderAt(int folder_fd) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and moves its position: it gets a copy.
  int copy = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return names;
  }
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

std::vector<std::string> RegularFilesNoFollow(const char* folder, const std::string& relative) {
  std::vector<std::string> names;
  UniqueFd dir_fd = OpenFolderNoFollow(folder, relative);
  if (!dir_fd.ok()) return names;
  for (const std::string& name : ListFolderAt(dir_fd.get())) {
    struct stat st;
    if (fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  return names;
}
