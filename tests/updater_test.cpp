// The native updater end to end: a master folder installed by a real wrapped executable (as a
// throwaway user, "-s", no display), whose updater folder carries the native updater; the update
// server is nginx on 127.0.0.1 (the project's own server only for a dropped connection). The
// updater runs as the install's user on the launch properties file that the launcher wrote for
// the start, the way the Java entry point starts it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_entry.h"
#include "signing.h"
#include "support/archive_fixtures.h"
#include "support/entry_fixtures.h"
#include "support/http_server.h"
#include "support/launch_fixtures.h"
#include "support/nginx_server.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "support/native_updater_fixture.h"
#include "support/updater_fixtures.h"
#include "layout/in_use_lock.h"
#include "wrapper_builder.h"

namespace {

using offlinetest::ListNames;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunResult;
using updatertest::Contains;
using updatertest::kApp;
using updatertest::kMain;
using updatertest::kMenuName6;
using updatertest::NativeUpdater;
using updatertest::VersionNames;


TEST_F(NativeUpdater, UpdatesEachComponentAndTheNextStartUsesThem) {
  StartNginx();
  std::string properties = Install("3600");
  // The install's own request (the launcher's probe of the JRE's version file) comes before.
  const size_t installed = nginx_->WaitForRequests(1).size();
  Publish(kApp, "2", *suite_ / "app-2");
  Publish("Tessarin", "6", *suite_ / "updater-6");
  Publish("jre", "2", *suite_ / "jre-2");
  const std::string data = user_.home() + "/.local/share";
  const std::string entry_path = data + "/applications/" + DesktopFileId(kApp) + ".desktop";
  EXPECT_TRUE(Contains(ReadFile(entry_path), "\nName=" + kApp + "\n"));
  // An icon of another size an earlier build left: the theme would show it at some sizes.
  const std::string stale_icon = data + "/icons/hicolor/48x48/apps/" + DesktopFileId(kApp) + ".png";
  ASSERT_TRUE(testsupport::MakeDirs(data + "/icons/hicolor/48x48/apps"));
  ASSERT_TRUE(testsupport::WriteFile(stale_icon, "an earlier build's icon"));
  testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());

  RunResult r = Update(properties);
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const std::string app = Folder(kApp, "2");
  const std::string updater = Folder("Tessarin", "6");
  const std::string jre = Folder("jre", "2");
  EXPECT_EQ(onlinetest::FirstDifference(*suite_ / "app-2", app), "");
  EXPECT_EQ(onlinetest::FirstDifference(*suite_ / "updater-6", updater), "");
  EXPECT_EQ(access((updater + "/tessarin-updater").c_str(), X_OK), 0);
  // What the launcher put beside the first updater's files, the new one has too.
  EXPECT_EQ(ReadFile(updater + "/cacerts"), "override store");
  EXPECT_EQ(ReadFile(updater + "/nativesplash.png"), offlinetest::SplashPngBytes());
  EXPECT_TRUE(PathExists(updater + "/unrestricted"));
  // The JRE set-up of the launcher.
  EXPECT_EQ(ReadFile(jre + "/lib/security/cacerts"), "override store");
  EXPECT_EQ(ReadFile(jre + "/lib/server/classes.jsa"), "dumped\n");
  for (const std::string& folder : {app, updater, jre}) {
    EXPECT_TRUE(PathExists(folder + "/TessarinInUse")) << folder;
  }
  ExpectNoTemporaryFolder();
  // The application's version 1 stays (without a record of a good start it is the fallback).
  EXPECT_TRUE(PathExists(Folder(kApp, "1")));

  // Plain requests a cache can answer: no query, the updater's own agent.
  std::vector<testsupport::NginxRequest> requests = nginx_->WaitForRequests(installed + 7);
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(installed));
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{
                "/Tessarin-key-rotation-1.txt", "/Tessarin-Updated%20App-metadata.txt",
                "/Tessarin-Updated%20App-2-archive.p2.l2", "/Tessarin-Tessarin-metadata.txt",
                "/Tessarin-Tessarin-6-archive.p2.l2", "/Tessarin-jre-metadata.txt",
                "/Tessarin-jre-2-archive.p2.l2"}));
  for (const auto& request : requests) {
    EXPECT_EQ(request.query, "") << request.path;
    EXPECT_EQ(request.user_agent, "tessarin-updater/1");
    // No key rotation: the next statement's number answers 404.
    EXPECT_EQ(request.status, Contains(request.path, "key-rotation") ? 404 : 200);
  }
  // One log file for the run, in the launcher's line format.
  EXPECT_EQ(updatertest::UpdaterLogs(master_).size(), 1u);
  std::vector<std::string> logged = tailtest::LoggedLines(LastLog());
  for (const std::string& folder : {app, updater, jre}) {
    EXPECT_TRUE(tailtest::HasLine(logged, "[Updater] Installed " + folder)) << LastLog();
  }
  // The menu entry follows the new updater's name and icon.
  EXPECT_TRUE(tailtest::HasLine(logged, "[Desktop] Menu entry written to " + entry_path));
  const std::string entry = ReadFile(entry_path);
  EXPECT_TRUE(Contains(entry, "\nName=" + kMenuName6 + "\n")) << entry;
  EXPECT_TRUE(Contains(entry, "\nIcon=" + DesktopFileId(kApp) + "\n")) << entry;
  std::vector<std::string> icons;
  for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(data + "/icons"))) {
    if (Contains(line, DesktopFileId(kApp) + ".png")) icons.push_back(line);
  }
  ASSERT_EQ(icons.size(), 1u) << testsupport::ListTree(data + "/icons");
  EXPECT_EQ(icons[0], "hicolor/16x16/apps/" + DesktopFileId(kApp) + ".png");  // a 2x2 PNG
  EXPECT_EQ(ReadFile(data + "/icons/" + icons[0]), offlinetest::SplashPngBytes());

  // The next start: the launcher picks the new updater and the new JRE.
  std::string next = Start(exe_);
  std::vector<std::string> started = testsupport::SplitLines(launched_);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started[0], jre + "/bin/" + kApp);
  EXPECT_TRUE(Contains(launched_, updater + "/")) << launched_;
  EXPECT_EQ(next.rfind(updater + "/unrestricted/", 0), 0u) << next;

  // Within the check interval the new updater asks nothing.
  r = Update(next, "6");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(nginx_->Requests().size(), installed + requests.size());
  EXPECT_EQ(updatertest::UpdaterLogs(master_).size(), 2u);
  EXPECT_TRUE(Contains(LastLog(), "nothing to do")) << LastLog();

  // Checking on every start (interval 0), an unchanged server costs three 304s (and the 404 of
  // the next key rotation statement).
  ASSERT_TRUE(updatertest::AppendLaunchProperty(next, "tsdyna_update_check_interval", "0"));
  r = Update(next, "6");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  std::vector<testsupport::NginxRequest> after =
      nginx_->WaitForRequests(installed + requests.size() + 4);
  ASSERT_EQ(after.size(), installed + requests.size() + 4);
  EXPECT_EQ(after[installed + requests.size()].status, 404);
  for (size_t i = installed + requests.size() + 1; i < after.size(); ++i) {
    EXPECT_EQ(after[i].status, 304) << after[i].path;
    EXPECT_NE(after[i].if_none_match, "") << after[i].path;
  }
}

TEST_F(NativeUpdater, NoNetworkChangesNothing) {
  StartNginx();
  std::string properties = Install("0");
  Publish(kApp, "2", *suite_ / "app-2");
  nginx_->Stop();
  const std::vector<std::string> before = VersionNames(master_);
  RunResult r = Update(properties);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_EQ(VersionNames(master_), before);
  std::string log = LastLog();
  EXPECT_TRUE(Contains(log,
                       "[Updater] The update server cannot be reached; checking nothing more "
                       "now"))
      << log;
  // Nothing else was tried after the first failure.
  EXPECT_FALSE(Contains(log, "Tessarin-Tessarin-metadata.txt")) << log;
}

TEST_F(NativeUpdater, BadAnswersInstallNothing) {
  StartNginx();
  std::string properties = Install("0");
  const std::string tampered = testsupport::TamperedArchive(*suite_ / "app-2", "application data");
  ASSERT_NE(tampered, "");
  const std::string metadata_url = nginx_->url() + "Tessarin-Updated%20App-metadata.txt";
  const std::string archive_url = nginx_->url() + "Tessarin-Updated%20App-2-archive.p2.l2";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"bad signature",
       [&] {
         Publish(kApp, "2", *suite_ / "app-2");
         ASSERT_TRUE(testsupport::WriteFile(
             server_root_ + "/" + onlinetest::ServerArchiveFile(kApp, "2"), tampered));
         // Metadata vouching for those bytes: the archive's own signature still refuses them.
         std::string error;
         ASSERT_TRUE(updatertest::SignMetadataFor(server_root_, kApp, "2", &error)) << error;
       },
       "[Unarchiver] ERROR - unable to verify signature of hash of archive."},
      {"metadata naming a missing archive",
       [&] {
         Publish(kApp, "2", *suite_ / "app-2");
         ASSERT_EQ(unlink((server_root_ + "/" + onlinetest::ServerArchiveFile(kApp, "2")).c_str()),
                   0);
       },
       "[HttpDownloader] " + archive_url + ": the server answered 404"},
      {"no metadata (404)", [] {},
       "[Updater] Unable to read " + metadata_url + ": the server answered 404"},
  };
  const std::vector<std::string> before = VersionNames(master_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(server_root_);
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
    c.arrange();
    RunResult r = Update(properties);
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_EQ(VersionNames(master_), before);
    std::string log = LastLog();
    EXPECT_TRUE(tailtest::HasLine(tailtest::LoggedLines(log), c.reason)) << log;
  }
}

// The project's own server cuts the archive's transfer in the middle; the updater resumes with a
// Range request and installs the archive whole.
TEST_F(NativeUpdater, DroppedConnectionIsResumed) {
  StartNginx();
  std::string properties = Install("0");
  testsupport::HttpServer server(server_root_);
  ASSERT_TRUE(server.ok());
  Publish(kApp, "2", *suite_ / "big-app-2");
  const std::string archive = onlinetest::ServerArchiveFile(kApp, "2");
  const size_t size = ReadFile(server_root_ + "/" + archive).size();
  testsupport::HttpFault drop;
  drop.kind = testsupport::HttpFault::kDropAfterBytes;
  drop.path_contains = "-archive.p2.l2";
  drop.bytes = size / 2;
  server.AddFault(drop);
  ASSERT_TRUE(updatertest::AppendLaunchProperty(properties, "tsstat_update_url", server.url()));

  RunResult r = Update(properties);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(onlinetest::FirstDifference(*suite_ / "big-app-2", Folder(kApp, "2")), "");
  std::vector<testsupport::HttpRequest> requests = server.Requests();
  // The next key rotation statement, the metadata, then the archive twice.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[2].path, "/Tessarin-Updated%20App-2-archive.p2.l2");
  EXPECT_EQ(requests[2].range, "");
  EXPECT_EQ(requests[3].path, requests[2].path);
  EXPECT_EQ(requests[3].range, "bytes=" + std::to_string(size / 2) + "-");
  ExpectNoTemporaryFolder();
}

// Two updaters started together on one install: one does the work, the other leaves it to it;
// nothing half-made remains.
TEST_F(NativeUpdater, TwoUpdatersAtOnce) {
  testsupport::NginxOptions slow;
  slow.limit_rate = 256 * 1024;  // the archive takes some three seconds
  StartNginx(slow);
  std::string properties = Install("0");
  Publish(kApp, "2", *suite_ / "big-app-2");
  testsupport::RunOptions options = UserOptions();
  options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
  const std::string program = Folder("Tessarin", "5") + "/tessarin-updater";
  pid_t first = offlinetest::StartProcess({program, properties}, options, dir_ / "first.out");
  pid_t second = offlinetest::StartProcess({program, properties}, options, dir_ / "second.out");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  int first_status = -1, second_status = -1;
  ASSERT_EQ(waitpid(first, &first_status, 0), first);
  ASSERT_EQ(waitpid(second, &second_status, 0), second);
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
  const std::string outputs = ReadFile(dir_ / "first.out") + ReadFile(dir_ / "second.out");
  size_t stepped_aside = 0;
  for (size_t at = 0; (at = outputs.find("[Updater] Another updater", at)) != std::string::npos;
       ++at) {
    ++stepped_aside;
  }
  EXPECT_EQ(stepped_aside, 1u) << outputs;
  EXPECT_EQ(onlinetest::FirstDifference(*suite_ / "big-app-2", Folder(kApp, "2")), "");
  // The archive was fetched once.
  size_t archives = 0;
  for (const auto& request : nginx_->WaitForRequests(5)) {
    if (Contains(request.path, "-archive.p2.l2")) ++archives;
  }
  EXPECT_EQ(archives, 1u);
  ExpectNoTemporaryFolder();
}

// Versions older than the newest go, except the last known good one and one still running: that
// one survives until it ends.
TEST_F(NativeUpdater, PruningKeepsTheLastKnownGoodVersionAndOneStillRunning) {
  StartNginx();
  std::string properties = Install("0");
  const std::string v1 = Folder(kApp, "1");
  ASSERT_TRUE(PathExists(v1 + "/TessarinInUse"));  // the launcher's install marks its folders

  Publish(kApp, "2", *suite_ / "app-2");
  ASSERT_EQ(Update(properties).exit_status, 0);
  EXPECT_TRUE(PathExists(v1));  // nothing started well yet: 1 is the fallback of 2

  // Version 2 started well (as the entry point records it); version 1 still runs.
  ASSERT_TRUE(testsupport::WriteFile(master_ + "/TSApps/AppVersionMarks",
                                     "good 1 1765843200000 started\ngood 2 1765843300000 "
                                     "started\n"));
  InUseLock running;
  std::string error;
  ASSERT_TRUE(running.LockShared(v1.c_str(), &error)) << error;
  Publish(kApp, "3", *suite_ / "app-3");
  ASSERT_EQ(Update(properties).exit_status, 0);
  EXPECT_TRUE(PathExists(Folder(kApp, "3")));
  EXPECT_TRUE(PathExists(Folder(kApp, "2")));  // the last known good version
  EXPECT_TRUE(PathExists(v1));                 // still running
  EXPECT_TRUE(Contains(LastLog(), "[Updater] Keeping Tessarin-" + kApp + "-1-complete: " + v1 +
                                      " is in use"))
      << LastLog();

  running.Release();
  ASSERT_EQ(Update(properties).exit_status, 0);
  EXPECT_FALSE(PathExists(v1));
  EXPECT_TRUE(PathExists(Folder(kApp, "2")));
  EXPECT_TRUE(PathExists(Folder(kApp, "3")));
  ExpectNoTemporaryFolder();
}

// An application installed for all users under /opt by root (as an elevated start would), with
// a name of this process's own so that parallel runs never share a folder; removed again when the
// object goes.
class AllUsersInstall {
 public:
  AllUsersInstall(const std::string& prefix, const offlinetest::Payload& payload,
                  const std::string& update_url, const std::string& folder,
                  const std::vector<ParamPair>& params = {}) {
    static int serial = 0;
    app = prefix + std::to_string(getpid()) + "x" + std::to_string(serial++);
    master = "/opt/Tessarin-" + app;
    WrapperDescription d = offlinetest::Describe(payload, app, "5", "1", "1");
    d.fields.update_url = update_url;
    d.fields.install_type = "perm_all";
    d.params.insert(d.params.end(), params.begin(), params.end());
    exe = folder + "/all-users-" + app;
    as_root.unset_env = {"DISPLAY"};
    as_root.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + folder +
                          "/root-record");
    as_root.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
    as_root.drain_seconds = 0;
    std::string error;
    ok = BuildWrappedExecutable(d, exe, &error) &&
         testsupport::RunProcess({exe, "-s"}, as_root).exit_status == 0;
  }
  ~AllUsersInstall() { testsupport::RemoveTree(master); }
  AllUsersInstall(const AllUsersInstall&) = delete;
  AllUsersInstall& operator=(const AllUsersInstall&) = delete;

  std::string updater() const { return master + "/Tessarin-Tessarin-5-complete/tessarin-updater"; }

  std::string app;
  std::string master;
  std::string exe;
  testsupport::RunOptions as_root;
  bool ok = false;
};

// An install for all users belongs to root: an ordinary user's start cannot update it, and the
// updater says why without asking the server anything.
TEST_F(NativeUpdater, AllUsersInstallTheUpdaterCannotWrite) {
  StartNginx();
  AllUsersInstall install("UpdAll", payload_, nginx_->url(), dir_.path());
  ASSERT_TRUE(install.ok);
  // Installed by root, then started by the user.
  std::string properties = Start(install.exe);
  ASSERT_EQ(properties.rfind(install.master + "/", 0), 0u) << properties;
  Publish(install.app, "2", *suite_ / "app-2");
  const std::vector<std::string> before = VersionNames(install.master);
  const size_t requested = nginx_->WaitForRequests(1).size();  // the install's probe

  RunResult r = updatertest::RunUpdater(install.updater(), properties, UserOptions());
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "[Updater] Unable to write to the install (" + install.master))
      << r.out;
  EXPECT_EQ(nginx_->Requests().size(), requested);
  EXPECT_EQ(VersionNames(install.master), before);
  // The user's start and updater run could not write the install's logs folder: both logged in
  // the user's own state folder, and said so.
  const std::string logs = user_.home() + "/.local/state/tessarin/Tessarin-" + install.app + "/logs";
  std::string kinds;
  for (const std::string& name : ListNames(logs)) kinds += name.substr(0, name.find('-')) + " ";
  EXPECT_EQ(kinds, "Updater Wrapper ") << logs;
  EXPECT_TRUE(Contains(r.out, install.master + "/logs cannot be written; logging to " + logs))
      << r.out;
}

// The install lock and the updater lock of an install for all users are root's alone: an
// ordinary user cannot open them, so cannot hold a lock that would block every update and the
// uninstall. Lock files an earlier version made 0644 are narrowed by root's next run.
TEST_F(NativeUpdater, AllUsersInstallLocksNoOrdinaryUserCanOpen) {
  StartNginx();
  AllUsersInstall install("UpdLock", payload_, nginx_->url(), dir_.path(),
                          {{"update_check_interval", "0"}});
  ASSERT_TRUE(install.ok);
  std::string error;
  ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, "Tessarin", "5", &error)) << error;
  ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, "jre", "1", &error)) << error;
  ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, install.app, "1", &error)) << error;
  const std::string properties = Start(install.exe);
  RunResult first = updatertest::RunUpdater(install.updater(), properties, install.as_root);
  ASSERT_EQ(first.exit_status, 0) << first.out;

  const std::string locks[] = {install.master + "/install.lock",
                               install.master + "/TSApps/updater/updater.lock"};
  for (const std::string& lock : locks) ASSERT_EQ(chmod(lock.c_str(), 0644), 0) << lock;
  Publish(install.app, "2", *suite_ / "app-2");
  RunResult second = updatertest::RunUpdater(install.updater(), properties, install.as_root);
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_FALSE(Contains(second.out, "is at work")) << second.out;
  EXPECT_TRUE(PathExists(install.master + "/Tessarin-" + install.app + "-2-complete"))
      << second.out;
  for (const std::string& lock : locks) {
    SCOPED_TRACE(lock);
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(user_.gid()) != 0 || setuid(user_.uid()) != 0) _exit(2);
      _exit(open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user could open it";
  }
}

// The whole story on a real JVM: a wrapped executable starts the Java entry point on a private
// JRE (made with jlink), which runs version 1 of the application and starts the native updater in
// the background; the updater installs version 2 from nginx; the next start runs version 2.
TEST(NativeUpdaterOnARealJvm, NextStartRunsTheVersionInstalledInTheBackground) {
  entrytest::CompiledClasses();
  testsupport::TempDir dir("tessarin-updater-jvm");
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  const std::string app = "Demo";
  const std::string master = user.home() + "/.Tessarin/Tessarin-" + app;
  const std::string report = user.home() + "/report";
  const std::string updater = entrytest::InstallUpdater(master);
  ASSERT_FALSE(updater.empty());
  ASSERT_TRUE(updatertest::AddNativeUpdater(updater, false));
  const std::string jre = launchtest::VersionFolder(master, "jre", "17");
  RunResult link =
      testsupport::RunProcess({"/usr/bin/jlink", "--add-modules", "java.base", "--strip-debug",
                               "--no-header-files", "--no-man-pages", "--output", jre});
  ASSERT_EQ(link.exit_status, 0) << link.out << link.err;
  ASSERT_TRUE(testsupport::WriteFile(jre + "/TessarinInUse", ""));
  ASSERT_TRUE(entrytest::InstallApp(master, app, {"1"}));

  // The server: version 2 of the application (as the packing tool would publish it: no in-use
  // marker inside), and the versions installed of the updater and the JRE.
  const std::string server_root = dir / "server";
  ASSERT_TRUE(entrytest::InstallApp(dir / "staging", app, {"2"}));
  const std::string staged = launchtest::VersionFolder(dir / "staging", app, "2");
  ASSERT_EQ(unlink((staged + "/TessarinInUse").c_str()), 0);
  ASSERT_TRUE(testsupport::MakeDirs(server_root));
  std::string error;
  ASSERT_TRUE(updatertest::Publish(server_root, app, "2", staged, &error)) << error;
  ASSERT_TRUE(onlinetest::WriteServerVersionFile(server_root, "Tessarin", "1\n"));
  ASSERT_TRUE(onlinetest::WriteServerVersionFile(server_root, "jre", "17\n"));
  testsupport::NginxServer nginx(server_root);
  ASSERT_TRUE(nginx.ok()) << nginx.error();

  StaticFieldValues fields = launchtest::WrapperFields(app, "1", "");
  fields.update_url = nginx.url();
  ASSERT_TRUE(ExportPublicKeyHex(testsupport::TestSigningKey(), &fields.public_key, &error))
      << error;
  const std::string exe = dir / "wrapper";
  ASSERT_TRUE(
      tailtest::BuildWrapper(exe, fields, {{"jre_name", "jre"}, {"update_check_interval", "0"}}));
  testsupport::ChownTree(user.home(), user.uid(), user.gid());

  testsupport::RunOptions options = user.Options();
  options.env.push_back("ENTRY_APP_REPORT=" + report);
  options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
  options.unset_env = {"DISPLAY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  options.drain_seconds = 0;
  RunResult first = testsupport::RunProcess({exe, "-s"}, options);
  ASSERT_EQ(first.exit_status, 0) << first.out;
  ASSERT_FALSE(launchtest::WaitForFile(report, 60000).empty()) << first.out;
  // The updater works in the background: its log tells when it is done.
  std::string log;
  for (int i = 0; i < 600 && !Contains(log, "[Updater] Done"); ++i) {
    usleep(100000);
    std::vector<std::string> logs = updatertest::UpdaterLogs(master);
    log = logs.empty() ? "" : ReadFile(master + "/logs/" + logs.back());
  }
  ASSERT_TRUE(Contains(log, "[Updater] Installed " + launchtest::VersionFolder(master, app, "2")))
      << log;

  RunResult second = testsupport::RunProcess({exe, "-s"}, options);
  ASSERT_EQ(second.exit_status, 0) << second.out;
  std::vector<entrytest::AppReport> reports;
  for (int i = 0; i < 600 && reports.size() < 2; ++i) {
    usleep(100000);
    reports = entrytest::ReadReports(report);
  }
  ASSERT_EQ(reports.size(), 2u) << ReadFile(report);
  EXPECT_EQ(reports[0].version, "1");
  EXPECT_EQ(reports[1].version, "2");
}

}  // namespace
