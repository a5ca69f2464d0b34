// Which processes have a file open, for messages that must name who holds something (the
// uninstall refusing a version folder that a running program holds in use). Looks through
// /proc/<pid>/fd of every process this user may inspect (all of them for root), comparing device
// and inode; a process that cannot be inspected is not named. Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct FileUser {
  pid_t pid = 0;
  std::string name;  // the process's command name (/proc/<pid>/comm), "" when unknown
};

// The processes other than this one with path open, in increasing pid order.
std::vector<FileUser> ProcessesWithFileOpen(const std::string& path);

// " by process 123 (java)", " by processes 123 (java) and 456 (sh)", or "" for none: to follow a
// "... is in use" message.
std::string DescribeFileUsers(const std::vector<FileUser>& users);
