// Walks a folder the way an archive packs it: every file and folder, in byte-wise sorted order
// with each folder before its contents, so that equal trees give equal archives. The format has
// no link entries: a symbolic link to a file stands for a copy of that file, and a link to a
// folder inside the tree for a copy of that folder; a link to a folder outside the tree or to one
// that contains the link (a loop), dangling links and special files are refused. A vendor who
// wants no link in a tree at all (nothing copied behind its back) asks for every link to be refused.
// Shared by the archive writer and the survey of what a folder's files will lose. Any thread.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

struct TreeItem {
  std::string path;    // the archive path: prefix, "/", the path below the folder
  std::string source;  // the path on disk
  bool is_folder = false;
  struct stat st {};   // of the file itself, or of the file a link names
};

struct WalkRules {
  bool refuse_links = false;  // every symbolic link is refused with its path, none followed
};

// Calls visit for every item; stops at the first false (visit sets *error) or walking error.
[[nodiscard]] bool WalkTree(const std::string& folder, const std::string& prefix,
                            const std::function<bool(const TreeItem&, std::string*)>& visit,
                            std::string* error, const WalkRules& rules = {});
