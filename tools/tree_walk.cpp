#include "tree_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/errno_text.h"

namespace {

constexpr int kMaxTreeDepth = 256;

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
  return real ? std::string(real.get()) : std::string();
}

bool IsWithin(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

class Walker {
 public:
  Walker(const std::function<bool(const TreeItem&, std::string*)>& visit, const WalkRules& rules,
         std::string* error)
      : visit_(visit), rules_(rules), error_(error) {}

  bool Walk(const std::string& folder, const std::string& prefix) {
    root_ = RealPath(folder);
    if (root_.empty()) {
      *error_ = Errno("cannot list " + folder);
      return false;
    }
    return WalkAt(folder, root_, prefix, 0);
  }

 private:
  // folder as the walk reaches it, real its resolved path (a followed link's target).
  bool WalkAt(const std::string& folder, const std::string& real, const std::string& prefix,
              int depth) {
    if (depth > kMaxTreeDepth) {
      *error_ = "folder tree too deep at " + folder;
      return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
      *error_ = Errno("cannot list " + folder);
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
    walking_.push_back(real);
    for (const std::string& name : names) {
      if (!Entry(folder, real, prefix, name, depth)) return false;
    }
    walking_.pop_back();
    return true;
  }

  bool Entry(const std::string& folder, const std::string& real, const std::string& prefix,
             const std::string& name, int depth) {
    TreeItem item;
    item.source = folder + "/" + name;
    item.path = prefix.empty() ? name : prefix + "/" + name;
    if (lstat(item.source.c_str(), &item.st) != 0) {
      *error_ = Errno("cannot examine " + item.source);
      return false;
    }
    std::string item_real = real + "/" + name;
    if (S_ISLNK(item.st.st_mode) && rules_.refuse_links) {
      *error_ = item.source + " is a symbolic link, and this build refuses links (refuse_links); "
                "put the file or folder it names there instead";
      return false;
    }
    if (S_ISLNK(item.st.st_mode)) {
      // A link to a file is stored as a copy of that file (JRE images link their legal notices).
      // A link to a folder inside the tree is packed as a copy of that folder (Debian-style
      // trees link their documentation folders); one that leaves the tree, or leads back to a
      // folder it sits in, is refused: the archive would carry a foreign tree, or never end.
      if (stat(item.source.c_str(), &item.st) != 0 ||
          (!S_ISREG(item.st.st_mode) && !S_ISDIR(item.st.st_mode))) {
        *error_ = item.source +
                  " is a link to something other than a file or a folder (links have no entry "
                  "in an archive)";
        return false;
      }
      if (S_ISDIR(item.st.st_mode)) {
        item_real = RealPath(item.source);
        if (item_real.empty() || !IsWithin(item_real, root_)) {
          *error_ = item.source + " is a link to a folder outside the tree " + root_ +
                    " (only links within it are packed, as copies)";
          return false;
        }
        if (std::find(walking_.begin(), walking_.end(), item_real) != walking_.end()) {
          *error_ = item.source + " is a link to a folder that contains it: it would loop";
          return false;
        }
      }
    }
    if (S_ISDIR(item.st.st_mode)) {
      item.is_folder = true;
      return visit_(item, error_) && WalkAt(item.source, item_real, item.path, depth + 1);
    }
    if (S_ISREG(item.st.st_mode)) return visit_(item, error_);
    *error_ = item.source + " is neither a file nor a folder";
    return false;
  }

  const std::function<bool(const TreeItem&, std::string*)>& visit_;
  const WalkRules& rules_;
  std::string* error_;
  std::string root_;                   // the tree's real path
  std::vector<std::string> walking_;  // real paths of the folders being walked, outermost first
};

}  // namespace

bool WalkTree(const std::string& folder, const std::string& prefix,
              const std::function<bool(const TreeItem&, std::string*)>& visit,
              std::string* error, const WalkRules& rules) {
  return Walker(visit, rules, error).Walk(folder, prefix);
}
