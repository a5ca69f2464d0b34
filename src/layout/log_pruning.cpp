/*
 * Reads the folder's names through one open descriptor, filters them by prefix and ending, sorts
 * the matches by modification time and unlinks those past the first `keep`. The checks and
 * removals use that same descriptor, so they stay in the folder that was opened even if its path
 * is replaced meanwhile.
 */
#include "layout/log_pruning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "layout/no_follow.h"
#include "support/unique_fd.h"

namespace {

struct LogFile {
  std::string name;
  time_t changed_seconds;
  long changed_nanoseconds;
};

// At least one character must stand between prefix and suffix: with "Wrapper-", "Wrapper-.log" (12
// characters) is refused, "Wrapper-5.log" (13) passes.
bool IsLogOfKind(const std::string& name, const std::string& prefix) {
  static const std::string kSuffix = ".log";
  return name.size() > prefix.size() + kSuffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

int PruneLogFiles(const std::string& logs_folder, const std::string& prefix, int keep) {
  UniqueFd dir(open(logs_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return 0;
  std::vector<LogFile> logs;
  for (const std::string& name : ListFolderAt(dir.get())) {
    if (!IsLogOfKind(name, prefix)) continue;
    struct stat st;
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    logs.push_back({name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  }
  if (static_cast<int>(logs.size()) <= keep) return 0;
  // Newest first.
  std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
    return std::tie(a.changed_seconds, a.changed_nanoseconds, a.name) >
           std::tie(b.changed_seconds, b.changed_nanoseconds, b.name);
  });
  int removed = 0;
  // Six logs with keep 3 lose indexes 3 to 5; a negative keep counts as 0.
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < logs.size(); ++i) {
    if (unlinkat(dir.get(), logs[i].name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}
