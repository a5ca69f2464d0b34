// Fixtures for the native updater's end-to-end tests: an installed master folder made by a real
// wrapped executable whose updater folder carries the native updater, the launch properties file
// that the launcher wrote for the start, an update server's folder with newer versions published
// into it, and runs of the updater as the install's user. Test code only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signing.h"
#include "support/test_support.h"

namespace updatertest {

// The native updater in the build folder.
std::string UpdaterProgram();

// Adds the native updater (mode 0755) to an updater folder. with_descriptor: also the descriptor
// that marks it executable, for a folder that is archived as it stands (the wrapper builder
// writes the descriptor of the folders it packs itself, from their files' execute bits).
bool AddNativeUpdater(const std::string& updater_folder, bool with_descriptor);

// A new updater version's folder: the files of an updater folder, the native updater, a launch
// file naming main_class (the JVM started as app_name) and a marker file "version.txt" holding
// version.
bool MakeUpdaterVersion(const std::string& folder, const std::string& version,
                        const std::string& app_name,
                        const std::string& main_class = "com.example.Updater");
// A new application version's folder: a few files and "version.txt" holding version.
bool MakeAppVersion(const std::string& folder, const std::string& version);

// How Publish signs: the metadata's key (default: the test key), the archive's own key when it
// differs (the metadata then names it in archive_key), the signing time (0: now) and lifetime.
struct PublishSpec {
  const SigningKey* key = nullptr;
  const SigningKey* archive_key = nullptr;
  int64_t signed_at = 0;
  int64_t lifetime = 30 * 24 * 3600;
};

// Publishes folder on the update server as that version of component: the signed archive first,
// then its signed metadata and the version file (as the packing tool does, so that the server
// never names a missing archive).
bool Publish(const std::string& server_root, const std::string& component,
             const std::string& version, const std::string& folder, std::string* error);
bool Publish(const std::string& server_root, const std::string& component,
             const std::string& version, const std::string& folder, const PublishSpec& spec,
             std::string* error);

// Signed metadata (test key) for the archive of version of component as it lies on the server now.
bool SignMetadataFor(const std::string& server_root, const std::string& component,
                     const std::string& version, std::string* error);

// Signed metadata (and the version file) naming version of component, for a component that is
// current: its archive is not on the server and is never asked for. Signed by key (default: the
// test key).
bool PublishMetadataOnly(const std::string& server_root, const std::string& component,
                         const std::string& version, std::string* error,
                         const SigningKey* key = nullptr);

// The launch properties file's path among what the stand-in java recorded ("$0" and its arguments,
// one a line): the argument after the main class. "" when there is none.
std::string LaunchPropertiesPath(const std::string& record, const std::string& main_class);

// Appends one entry to a launch properties file (later entries count over earlier ones).
bool AppendLaunchProperty(const std::string& path, const std::string& key,
                          const std::string& value);

// The "Updater-*.log" files of the master folder's logs folder, sorted.
std::vector<std::string> UpdaterLogs(const std::string& master_folder);

// Runs the updater on a launch properties file with options (usually the install's user), with
// no random wait and no proxy.
testsupport::RunResult RunUpdater(const std::string& program, const std::string& properties,
                                  testsupport::RunOptions options);

}  // namespace updatertest
