/*
 * Finds who holds a file by its identity, not its name: the path is resolved once to a device and
 * inode, then the fd folder of each numeric /proc entry is searched for a descriptor with the same
 * pair. Matches get their command name and are sorted by pid, and a separate function turns the
 * list into message text. The scan is no snapshot: a process may open or close the file, or exit,
 * while it runs.
 */
#include "support/file_users.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/small_file.h"

namespace {

bool AllDigits(const char* text) {
  return text[0] != '\0' && strspn(text, "0123456789") == strlen(text);
}

// A folder that cannot be opened, because the process has ended or belongs to another user, counts
// as no match, so the scan goes on.
bool HasOpen(const std::string& fd_folder, dev_t device, ino_t inode) {
  DIR* dir = opendir(fd_folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(dir)) {
    if (!AllDigits(entry->d_name)) continue;
    struct stat st;
    // stat follows the descriptor's link to the open file itself.
    if (stat((fd_folder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == device &&
        st.st_ino == inode) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string CommandName(pid_t pid) {
  std::string text;
  std::string error;
  if (ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", 64, &text, &error) !=
      SmallFileRead::kOk) {
    return "";
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

std::vector<FileUser> ProcessesWithFileOpen(const std::string& path) {
  std::vector<FileUser> users;
  struct stat target;
  // An unresolvable path gives the same empty list as a file nobody holds.
  if (stat(path.c_str(), &target) != 0) return users;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return users;
  const pid_t self = getpid();
  while (struct dirent* entry = readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    if (HasOpen(std::string("/proc/") + entry->d_name + "/fd", target.st_dev, target.st_ino)) {
      users.push_back({pid, CommandName(pid)});
    }
  }
  closedir(proc);
  std::sort(users.begin(), users.end(),
            [](const FileUser& a, const FileUser& b) { return a.pid < b.pid; });
  return users;
}

std::string DescribeFileUsers(const std::vector<FileUser>& users) {
  if (users.empty()) return "";
  std::string text = users.size() == 1 ? " by process " : " by processes ";
  for (size_t i = 0; i < users.size(); ++i) {
    // For three users, ", " precedes the second and " and " the last: "12, 30 and 45".
    if (i > 0) text += i + 1 == users.size() ? " and " : ", ";
    text += std::to_string(users[i].pid);
    if (!users[i].name.empty()) text += " (" + users[i].name + ")";
  }
  return text;
}
