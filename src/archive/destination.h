// Where archive entries land. Entry paths are outside input: they are checked (relative, not empty,
// no ".." part) and resolved below the destination one folder at a time without ever following a
// symbolic link. Everything an extraction creates is recorded, so that a rejected archive can be
// removed again without touching anything the folder held before (it may be a shared folder such
// as "/tmp"). The record is process-wide, since nested archives and the tail's single entries
// extract into the same folders from different threads; any thread may call these functions.
#pragma once

#include <string>
#include <vector>

#include "support/unique_fd.h"

// An entry path split into its parts: empty and "." parts dropped, ".." refused.
struct EntryPath {
  std::vector<std::string> parts;
  std::string relative;  // the parts joined with '/'
};

// False with the reason for an absolute path, a ".." part, a path with no part at all, and (for
// entries other than folders) a path whose last part is empty or ".".
[[nodiscard]] bool ParseEntryPath(const char* text, bool folder_entry, EntryPath* path,
                                  std::string* reason);

enum class Resolved {
  kOk,
  kThroughLink,  // a part of the path is a symbolic link: the entry must be rejected
  kFailed,       // a part cannot be created or opened (errno tells why)
};

// One reader's handle on its destination folder.
class DestinationFolder {
 public:
  // Opens the folder (following a link in the caller's own path), creating it when it is missing.
  explicit DestinationFolder(const char* path);
  bool ok() const { return folder_.ok(); }
  const char* path() const { return path_.c_str(); }

  // The folder holding the entry's last part; missing folders on the way are created with mode
  // 0755 and recorded.
  Resolved OpenParent(const EntryPath& entry, UniqueFd* parent);
  // The entry's own folder; nothing happens when a folder of that name exists.
  Resolved MakeFolder(int parent, const EntryPath& entry);
  // name in parent, created (and recorded) or truncated, opened for writing; relative is its path
  // below the destination for the record.
  Resolved OpenFileForWriting(int parent, const std::string& name, const std::string& relative,
                              UniqueFd* file);
  // True when name in parent is a symbolic link.
  bool IsLink(int parent, const std::string& name) const;
  // Records something a child process created (the target of an unpack200 conversion).
  void Record(const std::string& relative);

 private:
  std::string path_;
  UniqueFd folder_;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

// Removes everything that extractions in this process created in destination (never following a
// link), then the folder itself when it is empty. Logs what it removes.
void RollBackDestination(const char* destination);
