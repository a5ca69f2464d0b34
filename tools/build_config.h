// The packing tool's build configuration: a small "key = value" text file with [launch], [app],
// [desktop], [params] and [params-from-file] sections that describes one wrapped executable
// (docs/packing.md documents every key). Parsing gives a WrapperDescription with paths resolved
// against the file's folder; CheckBuildConfig then judges each value by its meaning. Any thread;
// no shared state.
#pragma once

#include <map>
#include <string>

#include "wrapper_builder.h"

// The dynamic property that carries the top-level "update_check_interval" to the updater.
constexpr char kUpdateCheckIntervalProperty[] = "update_check_interval";

struct BuildConfig {
  WrapperDescription description;  // signing_key left unset: the caller loads signing_key_path
  std::string signing_key_path;    // "signing_key"
  // Where each setting was written, for messages that must point at it: the file (empty when
  // parsed from text) and the line of each key ("app_name", "[app] main_class", "[params] name";
  // "[app]" for a section's first line). A key given more than once has its last line.
  std::string source;
  std::map<std::string, int> lines;
};

// Parses the text of a configuration file. Relative paths are taken from base_dir. Unknown keys,
// repeated single keys and malformed lines are refused with their line number.
[[nodiscard]] bool ParseBuildConfig(const std::string& text, const std::string& base_dir,
                                    BuildConfig* config, std::string* error);
[[nodiscard]] bool LoadBuildConfig(const std::string& path, BuildConfig* config,
                                   std::string* error);

// The checks by meaning that a wrapper description does not make itself, so that a build that
// would give an executable which cannot work stops before anything is written: flags are "0" or
// "1" (the tail reads any non-empty "Skip System JRE" as yes), numbers are decimal, switches do
// not collide with the launcher's own, the update URL is http(s), "D" comes with a dynamic
// "update_url", the "no update server" URL is used only by a wrapper that carries both its JRE
// and its application (anything else may have to download), the JRE has a name, [launch] goes
// with the vendor's own updater folder, and the bundled reference updater has the [app] settings
// it needs to start a carried application. Each refusal names the file and line of the setting.
[[nodiscard]] bool CheckBuildConfig(const BuildConfig& config, std::string* error);
