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

namespace updatertest {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::string UpdaterProgram() { return testsupport::BuildDir() + "/tessarin-updater"; }

bool AddNativeUpdater(const std::string& updater_folder, bool with_descriptor) {
  return WriteFile(updater_folder + "/tessarin-updater", ReadFile(UpdaterProgram()), 0755) &&
         (!with_descriptor || WriteFile(updater_folder + "/TessarinDescriptor",
                                        "format=1\nexecutable=tessarin-updater\n"));
}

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
  if (!onlinetest::WriteServerArchive(server_root, component, version, folder,
                                      testsupport::TestSigningKey(), error)) {
    return false;
  }
  const std::string path = server_root + "/" + onlinetest::ServerVersionFile(component);
  if (!onlinetest::WriteServerVersionFile(server_root, component, version + "\n")) {
    *error = "cannot write the version file";
    return false;
  }
  // nginx's validators are the file's modification time in seconds and its length: a version
  // file rewritten within the same second at the same length would answer a 304 for the version
  // before. Each publication moves the time on by at least a second, as a real one would.
  static time_t last = 0;
  last = std::max(time(nullptr), last + 1);
  struct timespec times[2] = {{last, 0}, {last, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    *error = "cannot set the version file's time";
    return false;
  }
  return true;
}

std::string LaunchPropertiesPath(const std::string& record, const std::string& main_class) {
  std::vector<std::string> lines = testsupport::SplitLines(record);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == main_class) return lines[i + 1];
  }
  return "";
}

bool AppendLaunchProperty(const std::string& path, const std::string& key,
                          const std::string& value) {
  std::string bytes = ReadFile(path);
  bytes.push_back('\0');
  bytes += key;
  bytes.push_back('\0');
  bytes += value.empty() ? std::string(1, '\x04') : value;
  return WriteFile(path, bytes);
}

std::vector<std::string> UpdaterLogs(const std::string& master_folder) {
  std::vector<std::string> logs;
  for (const std::string& name : offlinetest::ListNames(master_folder + "/logs")) {
    if (name.rfind("Updater-", 0) == 0) logs.push_back(name);
  }
  return logs;
}

testsupport::RunResult RunUpdater(const std::string& program, const std::string& properties,
                                  testsupport::RunOptions options) {
  options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    options.unset_env.push_back(name);
  }
  options.drain_seconds = 0;
  return testsupport::RunProcess({program, properties}, options);
}

}  // namespace updatertest
