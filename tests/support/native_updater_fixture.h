// The native updater's end-to-end fixture: a master folder installed by a real wrapped
// executable (as a throwaway user, "-s", no display) whose updater folder carries the native
// updater, an update server folder served by nginx on 127.0.0.1, and runs of the updater as the
// install's user on the launch properties file the launcher wrote. Shared by the updater's
// suites. Test code only; one test at a time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/entry_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/nginx_server.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "wrapper_builder.h"

namespace updatertest {

using offlinetest::ListNames;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunResult;

inline const std::string kApp = "Updated App";
inline const std::string kMain = "com.example.Updater";
inline const std::string kMenuName6 = "Updated App, as updater 6 names it";

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The versioned and temporary folders of a master folder (what an update may change).
inline std::vector<std::string> VersionNames(const std::string& master) {
  std::vector<std::string> names;
  for (const std::string& name : ListNames(master)) {
    if (name.rfind("Tessarin", 0) == 0) names.push_back(name);
  }
  return names;
}

class NativeUpdater : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-updater-e2e");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    ASSERT_TRUE(updatertest::AddNativeUpdater(payload_.updater, false));
    ASSERT_TRUE(updatertest::MakeAppVersion(*suite_ / "app-2", "2"));
    ASSERT_TRUE(updatertest::MakeAppVersion(*suite_ / "app-3", "3"));
    ASSERT_TRUE(updatertest::MakeUpdaterVersion(*suite_ / "updater-6", "6", kApp));
    // Version 6 names the menu entry otherwise and brings an icon.
    ASSERT_TRUE(testsupport::WriteFile(*suite_ / "updater-6/TessarinDescriptor",
                                       "format=1\nexecutable=tessarin-updater\nmenu_name=" +
                                           kMenuName6 + "\nmenu_icon=TessarinIcon.png\n"));
    ASSERT_TRUE(testsupport::WriteFile(*suite_ / "updater-6/TessarinIcon.png",
                                       offlinetest::SplashPngBytes()));
    ASSERT_TRUE(offlinetest::MakeStandInJre(*suite_ / "jre-2"));
    ASSERT_TRUE(testsupport::WriteFile(*suite_ / "jre-2/version.txt", "2"));
    // Large enough to be cut in the middle, and to take seconds at a limited rate.
    ASSERT_TRUE(onlinetest::MakeDownloadJre(*suite_ / "big-app-2", 768 * 1024));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    master_ = user_.home() + "/.Tessarin/Tessarin-" + kApp;
    record_ = user_.home() + "/launched";
    server_root_ = dir_ / "server";
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
  }

  void StartNginx(testsupport::NginxOptions options = {}) {
    nginx_ = std::make_unique<testsupport::NginxServer>(server_root_, options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
  }

  void Publish(const std::string& component, const std::string& version,
               const std::string& folder) {
    std::string error;
    ASSERT_TRUE(updatertest::Publish(server_root_, component, version, folder, &error)) << error;
  }

  WrapperDescription Describe(const std::string& interval) {
    WrapperDescription d = offlinetest::Describe(payload_, kApp, "5", "1", "1");
    d.fields.update_url = nginx_->url();
    d.params.push_back({"update_check_interval", interval});
    return d;
  }

  testsupport::RunOptions UserOptions() const {
    testsupport::RunOptions options = user_.Options();
    // The menu entry goes into the user's own ~/.local/share.
    options.unset_env = {"DISPLAY", "XDG_DATA_HOME", "XDG_STATE_HOME"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    return options;
  }

  // Runs a wrapped executable as the user; the launch properties file of that start.
  std::string Start(const std::string& exe) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    unlink(record_.c_str());
    RunResult r = testsupport::RunProcess({exe, "-s"}, UserOptions());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    launched_ = launchtest::WaitForFile(record_);
    std::string properties = updatertest::LaunchPropertiesPath(launched_, kMain);
    EXPECT_NE(properties, "") << launched_;
    return properties;
  }

  // Installs version 1 of the application and the JRE and version 5 of the updater, which the
  // server names as current (it holds the version files of every component).
  std::string Install(const std::string& interval) {
    std::string error;
    EXPECT_TRUE(updatertest::PublishMetadataOnly(server_root_, "Tessarin", "5", &error)) << error;
    EXPECT_TRUE(updatertest::PublishMetadataOnly(server_root_, "jre", "1", &error)) << error;
    exe_ = dir_ / "wrapper";
    EXPECT_TRUE(BuildWrappedExecutable(Describe(interval), exe_, &error)) << error;
    // The launcher gives the installed native updater its execute bit from the descriptor that
    // the packing tool wrote for it.
    return Start(exe_);
  }

  std::string Folder(const std::string& component, const std::string& version) const {
    return launchtest::VersionFolder(master_, component, version);
  }

  // The updater of the given updater version, run as the user.
  RunResult Update(const std::string& properties, const std::string& updater_version = "5") {
    return updatertest::RunUpdater(Folder("Tessarin", updater_version) + "/tessarin-updater",
                                   properties, UserOptions());
  }

  // The newest Updater log's text.
  std::string LastLog() {
    std::vector<std::string> logs = updatertest::UpdaterLogs(master_);
    return logs.empty() ? std::string() : ReadFile(master_ + "/logs/" + logs.back());
  }

  void ExpectNoTemporaryFolder() {
    for (const std::string& name : ListNames(master_)) {
      EXPECT_NE(name.rfind("TessarinTemp-", 0), 0u) << name;
      EXPECT_NE(name.rfind("TessarinTrash_", 0), 0u) << name;
    }
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_{"tessarin-updater-test"};
  testsupport::ThrowawayUser user_;
  std::string master_;
  std::string record_;
  std::string server_root_;
  std::string exe_;
  std::string launched_;
  std::unique_ptr<testsupport::NginxServer> nginx_;
};

}  // namespace updatertest
