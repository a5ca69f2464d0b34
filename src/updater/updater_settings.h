// What the native updater needs to know, read from the launch properties file that the launcher
// wrote for this start: the folders, the names of the three components, the update URL, the key
// archives are checked against and how often to look for updates. The file is outside input (any
// file may be named on the command line), so every field is checked before it is used. Plain
// functions; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A launch properties file larger than this is refused: the launcher writes at most a few
// hundred kilobytes.
constexpr size_t kMaxLaunchPropertiesBytes = 1 << 20;
// Seconds between two checks of a component when the build configuration says nothing.
constexpr long kDefaultCheckIntervalSeconds = 3600;
// The largest interval taken as given (a year); larger values are read as this.
constexpr long kMaxCheckIntervalSeconds = 366L * 24 * 3600;

// The entries of a launch properties file: key (with its "tsstat_"/"tsdyna_" prefix) and value,
// in file order; the empty-value mark 0x04 reads as "". A key without a value at the end is
// dropped.
std::vector<std::pair<std::string, std::string>> ParseLaunchProperties(const std::string& bytes);

struct UpdaterSettings {
  std::string updater_folder;  // "tsstat_app_dir": the updater folder this start runs from
  std::string master_folder;   // its parent
  std::string app_name;        // "tsstat_app_name"
  std::string jre_name;        // "tsstat_jre_name"; empty: no JRE to keep current
  std::string update_url;      // the effective update URL, ending in "/"; empty: no server
  std::string public_key_hex;  // "tsstat_tssig_public_key"
  std::string install_type;    // "tsstat_install_type"
  long check_interval_seconds = kDefaultCheckIntervalSeconds;
  // Why a given interval was not taken as it stands (shown in the log); empty when it was.
  std::string interval_note;
};

// Fills settings from the parsed entries. The last entry of a key counts (the launcher repeats
// some). False with the reason when the updater cannot work from them: no absolute updater
// folder, a folder name or component name that is not a plain name.
[[nodiscard]] bool SettingsFromProperties(
    const std::vector<std::pair<std::string, std::string>>& entries, UpdaterSettings* settings,
    std::string* error);

// The path that means "standard input": the reference updater's entry point hands the launch
// properties file over as the updater's standard input and then deletes it, so that no start
// leaves its file behind.
constexpr char kLaunchPropertiesOnStandardInput[] = "-";

// Reads the file (never following a link, at most kMaxLaunchPropertiesBytes; a regular file on
// standard input for kLaunchPropertiesOnStandardInput) and fills settings.
[[nodiscard]] bool ReadUpdaterSettings(const std::string& path, UpdaterSettings* settings,
                                       std::string* error);
