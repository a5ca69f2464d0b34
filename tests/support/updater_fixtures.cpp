/*
 * Builds version folders, publishes them into a server folder, and starts the updater on a launch
 * properties file. A publication passes from the archive to the metadata that describes it and
 * then to the version file, stopping at the first failure. SignMetadataFor and PublishMetadataOnly
 * write the metadata by themselves, the first from an archive on the server, the second from fixed
 * values. Publish also keeps a process-wide clock for the file times it sets.
 */
#include "support/updater_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "launch_file_writer.h"
#include "support/archive_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "trust/update_metadata.h"
#include "update_files.h"

namespace updatertest {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::string UpdaterProgram() { return testsupport::BuildDir() + "/tessarin-updater"; }

bool AddNativeUpdater(const std::string& updater_folder, bool with_descriptor) {
  return WriteFile(updater_folder + "/tessarin-updater", ReadFile(UpdaterProgram()), 0755) &&
         (!with_descriptor || WriteFile(updater_folder + "/TessarinDescriptor",
                                        "format=1\nexecutable=tessarin-updater\n"));
}

// The folder has to exist before the other writes go into it, and the && chain stops at the first
// failure. WriteLaunchFile's error text is dropped; the caller learns only that some step failed.
bool MakeUpdaterVersion(const std::string& folder, const std::string& version,
                        const std::string& app_name, const std::string& main_class) {
  std::string error;
  LaunchFileSpec spec = launchtest::SimpleLaunchSpec(main_class);
  spec.app_name = app_name;
  return offlinetest::MakeUpdaterFolder(folder) && AddNativeUpdater(folder, true) &&
         WriteLaunchFile(folder + "/TessarinLaunch", spec, &error) &&
         WriteFile(folder + "/version.txt", version);
}

bool MakeAppVersion(const std::string& folder, const std::string& version) {
  return offlinetest::MakeAppFolder(folder) && WriteFile(folder + "/version.txt", version);
}

bool Publish(const std::string& server_root, const std::string& component,
             const std::string& version, const std::string& folder, std::string* error) {
  return Publish(server_root, component, version, folder, PublishSpec(), error);
}

// A failure leaves the files of the earlier steps in place: when the metadata cannot be made, the
// new archive is already there while the version file still names the previous version.
bool Publish(const std::string& server_root, const std::string& component,
             const std::string& version, const std::string& folder, const PublishSpec& spec,
             std::string* error) {
  // The metadata key signs the archive too unless spec.archive_key is set, so a test that sets
  // just key changes both signatures.
  const SigningKey& key = spec.key != nullptr ? *spec.key : testsupport::TestSigningKey();
  if (!onlinetest::WriteServerArchive(server_root, component, version, folder,
                                      spec.archive_key != nullptr ? *spec.archive_key : key,
                                      error)) {
    return false;
  }
  UpdateMetadata metadata;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (!DescribeArchive(component, version,
                       server_root + "/" + ArchiveFileName(component, version),
                       spec.signed_at != 0 ? spec.signed_at : now, spec.lifetime, &metadata,
                       error)) {
    return false;
  }
  // The archive key must be in metadata before MakeMetadataFile turns it into signed text. When
  // one key signs both, the field stays as DescribeArchive left it.
  if (spec.archive_key != nullptr && !ExportPublicKeyHex(*spec.archive_key, &metadata.archive_key,
                                                         error)) {
    return false;
  }
  std::string text;
  if (!MakeMetadataFile(metadata, key, &text, error) ||
      !WriteFile(server_root + "/" + MetadataFileName(component), text)) {
    // WriteFile takes no error string, so a message is supplied here, but one that
    // MakeMetadataFile has set is kept.
    if (error->empty()) *error = "cannot write the metadata";
    return false;
  }
  if (!onlinetest::WriteServerVersionFile(server_root, component, version + "\n")) {
    *error = "cannot write the version file";
    return false;
  }
  // nginx's validators are the file's modification time in seconds and its length: a file
  // rewritten within the same second at the same length would answer a 304 for the one before.
  // Each publication moves the time on by at least a second, as a real one would.
  static time_t last = 0;
  // last is shared by all components and server folders of the process. Three publications within
  // second 1000 get 1000, 1001 and 1002; the next one at second 1010 gets 1010.
  last = std::max(time(nullptr), last + 1);
  struct timespec times[2] = {{last, 0}, {last, 0}};
  for (const std::string& name : {onlinetest::ServerVersionFile(component),
                                  MetadataFileName(component)}) {
    if (utimensat(AT_FDCWD, (server_root + "/" + name).c_str(), times, 0) != 0) {
      *error = "cannot set the time of " + name;
      return false;
    }
  }
  return true;
}

// The archive must already lie on the server, since its description is read from there. The
// version file and the file times are left alone, unlike in Publish.
bool SignMetadataFor(const std::string& server_root, const std::string& component,
                     const std::string& version, std::string* error) {
  UpdateMetadata m;
  std::string text;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  return DescribeArchive(component, version,
                         server_root + "/" + ArchiveFileName(component, version), now,
                         30 * 24 * 3600, &m, error) &&
         MakeMetadataFile(m, testsupport::TestSigningKey(), &text, error) &&
         WriteFile(server_root + "/" + MetadataFileName(component), text);
}

bool PublishMetadataOnly(const std::string& server_root, const std::string& component,
                         const std::string& version, std::string* error, const SigningKey* key) {
  UpdateMetadata m;
  m.component = component;
  m.version = version;
  m.archive = ArchiveFileName(component, version);
  // Size and digest come from no archive; the digest merely has the 64 hex digits of a SHA-256.
  m.size = 1;
  m.sha256 = std::string(64, '0');
  m.signed_at = static_cast<int64_t>(time(nullptr));
  m.expires_at = m.signed_at + 30 * 24 * 3600;
  std::string text;
  if (!MakeMetadataFile(m, key != nullptr ? *key : testsupport::TestSigningKey(), &text, error) ||
      !WriteFile(server_root + "/" + MetadataFileName(component), text) ||
      !onlinetest::WriteServerVersionFile(server_root, component, version + "\n")) {
    if (error->empty()) *error = "cannot write the metadata of " + component;
    return false;
  }
  return true;
}

std::string LaunchPropertiesPath(const std::string& record, const std::string& main_class) {
  std::vector<std::string> lines = testsupport::SplitLines(record);
  // Testing i + 1 < size keeps lines[i + 1] in range and copes with an empty record, where size()
  // - 1 would wrap round. A main class on the last line therefore gives "".
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == main_class) return lines[i + 1];
  }
  return "";
}

bool AppendLaunchProperty(const std::string& path, const std::string& key,
                          const std::string& value) {
  // Fields are separated by NUL bytes with none at the end, so the new entry starts with one:
  // "a\0b" plus key k and value v becomes "a\0b\0k\0v".
  std::string bytes = ReadFile(path);
  bytes.push_back('\0');
  bytes += key;
  bytes.push_back('\0');
  // An empty value is written as the single byte 0x04, so the entry's value field is not empty.
  bytes += value.empty() ? std::string(1, '\x04') : value;
  return WriteFile(path, bytes);
}

std::vector<std::string> UpdaterLogs(const std::string& master_folder) {
  std::vector<std::string> logs;
  for (const std::string& name : offlinetest::ListNames(master_folder + "/logs")) {
    // The prefix alone decides. The names keep the order that ListNames gives and carry no folder.
    if (name.rfind("Updater-", 0) == 0) logs.push_back(name);
  }
  return logs;
}

// options is a copy, so the additions made here do not reach the caller's object.
testsupport::RunResult RunUpdater(const std::string& program, const std::string& properties,
                                  testsupport::RunOptions options) {
  options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    // Both spellings are removed because HTTP clients may read either one, and a proxy from the
    // developer's shell would otherwise take the requests meant for the test server.
    options.unset_env.push_back(name);
  }
  options.drain_seconds = 0;
  return testsupport::RunProcess({program, properties}, options);
}

}  // namespace updatertest
