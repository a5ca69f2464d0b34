#include "tree_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxTreeDepth = 256;

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

bool WalkAt(const std::string& folder, const std::string& prefix, int depth,
            const std::function<bool(const TreeItem&, std::string*)>& visit, std::string* error) {
  if (depth > kMaxTreeDepth) {
    *error = "folder tree too deep at " + folder;
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    *error = Errno("cannot list " + folder);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get())) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  dir.reset();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    TreeItem item;
    item.source = folder + "/" + name;
    item.path = prefix.empty() ? name : prefix + "/" + name;
    if (lstat(item.source.c_str(), &item.st) != 0) {
      *error = Errno("cannot examine " + item.source);
      return false;
    }
    // A link to a file is stored as a copy of that file (JRE images link their legal notices).
    if (S_ISLNK(item.st.st_mode) &&
        (stat(item.source.c_str(), &item.st) != 0 || !S_ISREG(item.st.st_mode))) {
      *error = item.source +
               " is a link to something other than a file (links have no entry in an archive)";
      return false;
    }
    if (S_ISDIR(item.st.st_mode)) {
      item.is_folder = true;
      if (!visit(item, error) || !WalkAt(item.source, item.path, depth + 1, visit, error)) {
        return false;
      }
    } else if (S_ISREG(item.st.st_mode)) {
      if (!visit(item, error)) return false;
    } else {
      *error = item.source + " is neither a file nor a folder";
      return false;
    }
  }
  return true;
}

}  // namespace

bool WalkTree(const std::string& folder, const std::string& prefix,
              const std::function<bool(const TreeItem&, std::string*)>& visit,
              std::string* error) {
  return WalkAt(folder, prefix, 0, visit, error);
}
