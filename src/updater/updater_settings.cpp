/*
 * Turns the NUL-separated bytes of a launch properties file into UpdaterSettings.
 * ReadUpdaterSettings fetches the bytes, ParseLaunchProperties splits them into pairs, and
 * SettingsFromProperties looks up what it needs by key and stops at the first folder or component
 * name it refuses. A bad check interval does not stop it: ReadInterval puts in a usable number and
 * leaves a note. Nothing is kept between calls.
 */
#include "updater/updater_settings.h"

#include <unistd.h>

#include "support/small_file.h"

namespace {

constexpr char kEmptyValue = '\x04';

// Runs to the end instead of stopping at the first match, so the last entry of a repeated key
// wins. The pointer reaches into entries and holds only while they are unchanged.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& entries,
                        const std::string& key) {
  const std::string* found = nullptr;
  for (const auto& entry : entries) {
    if (entry.first == key) found = &entry.second;
  }
  return found;
}

std::string Value(const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::string& key) {
  const std::string* value = Find(entries, key);
  return value != nullptr ? *value : std::string();
}

// A name that becomes one field of a versioned folder's name: no "/" (it would leave the master
// folder), no "-" (the folder's fields are split at "-", so such a component is never found),
// nothing that is not a plain character.
bool IsComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, because a signed char of 0x80 or above is negative and would fall under 0x20,
  // refusing UTF-8 names.
  for (unsigned char c : name) {
    if (c == '/' || c == '-' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void ReadInterval(const std::string& text, UpdaterSettings* settings) {
  settings->check_interval_seconds = kDefaultCheckIntervalSeconds;
  if (text.empty()) return;
  // Eighteen digits always fit a long long, so stoll below cannot throw. A longer number gets the
  // default, not the cap: 14 nines become kMaxCheckIntervalSeconds, 24 nines become 3600.
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    settings->interval_note = "update_check_interval \"" + text.substr(0, 40) +
                              "\" is not a number of seconds; checking every " +
                              std::to_string(kDefaultCheckIntervalSeconds) + " seconds";
    return;
  }
  long long seconds = std::stoll(text);
  if (seconds > kMaxCheckIntervalSeconds) {
    settings->interval_note = "update_check_interval " + text + " is longer than a year; " +
                              "checking every " + std::to_string(kMaxCheckIntervalSeconds) +
                              " seconds";
    seconds = kMaxCheckIntervalSeconds;
  }
  settings->check_interval_seconds = static_cast<long>(seconds);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseLaunchProperties(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nul = bytes.find('\0', start);
    if (nul == std::string::npos) nul = bytes.size();
    fields.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  // An empty field between two NULs keeps its place, so later pairs stay aligned. Comparing i + 1
  // also holds for no fields, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string value = fields[i + 1];
    if (value.size() == 1 && value[0] == kEmptyValue) value.clear();
    entries.emplace_back(fields[i], value);
  }
  return entries;
}

bool SettingsFromProperties(const std::vector<std::pair<std::string, std::string>>& entries,
                            UpdaterSettings* settings, std::string* error) {
  *settings = UpdaterSettings();
  // Trailing slashes go first: "/a/b/" would otherwise split into "/a/b" and an empty last part.
  std::string folder = Value(entries, "tsstat_app_dir");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder[0] != '/') {
    *error = "the launch properties name no absolute updater folder (tsstat_app_dir)";
    return false;
  }
  // ParseLaunchProperties splits at NUL, so this concerns entries built elsewhere: as a C string
  // the path would end early.
  if (folder.find('\0') != std::string::npos) {
    *error = "the updater folder's path holds a NUL byte";
    return false;
  }
  // The leading "/" checked above guarantees a match. "/m/u" gives master "/m" and leaf "u"; "/u"
  // gives master "/", which is refused below.
  size_t slash = folder.rfind('/');
  settings->updater_folder = folder;
  settings->master_folder = slash == 0 ? "/" : folder.substr(0, slash);
  const std::string leaf = folder.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || settings->master_folder == "/") {
    *error = "the updater folder " + folder + " lies in no master folder";
    return false;
  }

  settings->app_name = Value(entries, "tsstat_app_name");
  if (!IsComponentName(settings->app_name)) {
    *error = "the application name \"" + settings->app_name + "\" cannot name a versioned folder";
    return false;
  }
  settings->jre_name = Value(entries, "tsstat_jre_name");
  if (!settings->jre_name.empty() && !IsComponentName(settings->jre_name)) {
    *error = "the JRE name \"" + settings->jre_name + "\" cannot name a versioned folder";
    return false;
  }

  // "D": the update URL is the dynamic property (one a download server may rewrite per copy).
  std::string url = Value(entries, "tsstat_update_url");
  if (url == "D") url = Value(entries, "tsdyna_update_url");
  // The test for empty keeps "no server" from turning into "/", and back() needs a character.
  if (!url.empty() && url.back() != '/') url += '/';
  settings->update_url = url;

  settings->public_key_hex = Value(entries, "tsstat_tssig_public_key");
  settings->install_type = Value(entries, "tsstat_install_type");
  ReadInterval(Value(entries, "tsdyna_update_check_interval"), settings);
  return true;
}

bool ReadUpdaterSettings(const std::string& path, UpdaterSettings* settings, std::string* error) {
  std::string bytes;
  SmallFileRead read =
      path == kLaunchPropertiesOnStandardInput
          ? ReadOpenSmallFile(STDIN_FILENO, "the launch properties file on standard input",
                              kMaxLaunchPropertiesBytes, &bytes, error)
          : ReadSmallFile(path, kMaxLaunchPropertiesBytes, &bytes, error);
  switch (read) {
    case SmallFileRead::kOk:
      return SettingsFromProperties(ParseLaunchProperties(bytes), settings, error);
    case SmallFileRead::kMissing:
      *error = "there is no launch properties file " + path;
      return false;
    // The error text stays as the reader left it.
    case SmallFileRead::kFailed:
      break;
  }
  return false;
}
