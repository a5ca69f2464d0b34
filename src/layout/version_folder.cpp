/*
 * Lists a folder once and keeps the name with the highest version seen so far. An entry is
 * filtered by length, suffix and component before its version is read, so rejected names leave no
 * log line. The -1 of FolderVersion is also the starting best, so a name without a version field
 * can be logged but not chosen.
 */
#include "layout/version_folder.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/log.h"
#include "tail/field_reader.h"

namespace {

constexpr const char kPluginSuffix[] = ".plugin";

bool IsPlugin(const char* name) {
  size_t length = strlen(name);
  size_t suffix = sizeof kPluginSuffix - 1;
  // The length test comes first: for a name shorter than the 7-character suffix, name + length -
  // suffix would point before the string.
  return length >= suffix && strcmp(name + length - suffix, kPluginSuffix) == 0;
}

// True when the text between the first and the second "-" of name equals component.
bool MatchesComponent(const char* name, const char* component) {
  const char* first = strchr(name, '-');
  if (first == nullptr) return false;
  const char* second = strchr(first + 1, '-');
  if (second == nullptr) return false;
  size_t length = static_cast<size_t>(second - (first + 1));
  return strlen(component) == length && memcmp(first + 1, component, length) == 0;
}

}  // namespace

int32_t FolderVersion(const char* name) {
  const char* first = strchr(name, '-');
  const char* second = first ? strchr(first + 1, '-') : nullptr;
  const char* third = second ? strchr(second + 1, '-') : nullptr;
  if (third == nullptr) return -1;
  // Only the field itself is read: an empty field must not borrow a sign from the next one.
  std::string field(second + 1, third);
  return ParseDecimal32(field.c_str());
}

char* PickFolder(const char* folder, const char* component) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return nullptr;
  char* best = nullptr;
  long best_version = -1;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strlen(name) <= 2) continue;
    if (IsPlugin(name) || !MatchesComponent(name, component)) continue;
    long version = FolderVersion(name);
    LogLine("[PickFolder] Folder %s matches %s with version %ld\n", name, component, version);
    if (version > best_version) {
      free(best);
      // The next readdir may overwrite d_name, so the winner needs its own copy; the previous
      // winner is freed first.
      best = strdup(name);
      LogLine("[PickFolder] Set latest to %ld %s\n", version, name);
      best_version = version;
    }
  }
  closedir(dir);
  return best;
}
