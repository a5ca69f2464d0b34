// Applications nobody here wrote, as a vendor packs them: no jvm_option, so the entry point runs
// them in its own JVM, and they must behave there exactly as under "java -cp". A small probe
// application (tests/java/realapp) leans on the lookups that go through the system class loader:
// its own URL protocol handler named in java.protocol.handler.pkgs, a charset provider from its
// jar's META-INF/services, its main class seen by the system class loader; it reports the same
// run by hand and installed. Then Debian's jEdit, packed from the vendor guide's sample
// configuration with a jlink JRE, installed as a throwaway user under Xvfb: its main window
// appears with the window class "java -cp" gives it, nothing in its output says a URL protocol was
// unknown, and its menu entry passes desktop-file-validate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "desktop/desktop_entry.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/pack_fixtures.h"
#include "support/real_app_fixtures.h"
#include "support/test_support.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::RunResult;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

RunResult RunTool(const std::vector<std::string>& argv) {
  testsupport::RunOptions options;
  options.timeout_seconds = 300;
  options.drain_seconds = 0;
  return RunProcess(argv, options);
}

// "key=value" lines as a map.
std::map<std::string, std::string> Pairs(const std::string& text) {
  std::map<std::string, std::string> pairs;
  for (const std::string& line : testsupport::SplitLines(text)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) pairs[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return pairs;
}

std::string EntryValue(const std::string& entry, const std::string& key) {
  for (const std::string& line : testsupport::SplitLines(entry)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    if (line.rfind("[Desktop Action", 0) == 0) break;  // the main group's keys only
  }
  return "";
}

// The lines of a run's output and logs that tell how the application fared: the entry point's
// and jEdit's errors (the launcher's own lines run to thousands).
std::string Notable(const std::string& said) {
  std::string notable;
  for (const std::string& line : testsupport::SplitLines(said)) {
    if (Contains(line, "[Entry]") || Contains(line, "[error]") || Contains(line, "Exception")) {
      notable += line + "\n";
    }
  }
  return notable;
}

// Every file under the master folder's logs folder, one after the other.
std::string InstallLogs(const std::string& master) {
  std::string logs;
  for (const std::string& name : offlinetest::ListNames(master + "/logs")) {
    logs += ReadFile(master + "/logs/" + name);
  }
  return logs;
}

class RealApp : public testing::Test {
 protected:
  // One JRE for the suite, made as a vendor makes one: jlink from the system JDK, with the
  // modules jEdit needs (the probe needs java.base alone). Both sides of each comparison run it.
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-real-app");
    if (!realapp::MakeJeditJre(suite_->path() + "/jre", &jre_error_) && jre_error_.empty()) {
      jre_error_ = "jlink failed";
    }
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(jre_error_.empty()) << jre_error_;
    ASSERT_TRUE(user_.ok());
  }

  static std::string Jre() { return suite_->path() + "/jre"; }

  testsupport::RunOptions UserOptions(const std::vector<std::string>& env) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "XAUTHORITY", "XDG_DATA_HOME", "http_proxy", "HTTP_PROXY",
                         "all_proxy", "ALL_PROXY"};
    options.env = env;
    options.drain_seconds = 0;
    options.timeout_seconds = 300;
    return options;
  }

  static testsupport::TempDir* suite_;
  static std::string jre_error_;
  testsupport::TempDir dir_{"tessarin-real-app-test"};
  testsupport::ThrowawayUser user_;
};

testsupport::TempDir* RealApp::suite_ = nullptr;
std::string RealApp::jre_error_;

// With a class loader of the entry point's own instead of the system class loader, the probe's URL
// handler, charset and system class loader lookups failed, and jEdit hung on its splash after
// "unknown protocol: jeditresource".
TEST_F(RealApp, ProbeRunsInTheEntryPointsJvmAsUnderJavaCp) {
  // The probe's jar: its classes and its services file.
  const std::string sources = testsupport::SourceDir() + "/tests/java/realapp";
  const std::string classes = dir_ / "classes";
  RunResult r = RunTool({"/usr/bin/javac", "--release", "8", "-Xlint:-options", "-d", classes,
                     sources + "/ProbeApp.java", sources + "/probe/Handler.java"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ASSERT_TRUE(MakeDirs(dir_ / "app"));
  r = RunTool({"/usr/bin/jar", "--create", "--file", dir_ / "app/probe.jar", "-C", classes, ".",
               "-C", sources, "META-INF"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  // By hand, on the same JRE.
  const std::string by_hand = dir_ / "by-hand";
  testsupport::RunOptions hand;
  hand.env = {"PROBE_APP_REPORT=" + by_hand};
  hand.drain_seconds = 0;
  r = RunProcess({Jre() + "/bin/java", "-cp", dir_ / "app/probe.jar", "realapp.ProbeApp", "alpha"},
                 hand);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::map<std::string, std::string> expected = Pairs(ReadFile(by_hand));
  // The probe itself works: these are what the JDK finds when the application's classes are the
  // system class loader's.
  EXPECT_EQ(expected["url"], "served by the probe handler for greeting");
  EXPECT_EQ(expected["charset"], "x-tessarin-probe");
  EXPECT_EQ(expected["service"], "realapp.ProbeApp$Charsets");
  EXPECT_EQ(expected["system_loader_main"], "same class");
  EXPECT_EQ(expected["context_loader_is_system"], "true");

  // Packed with no jvm_option and installed through the launcher.
  ASSERT_TRUE(WriteFile(dir_ / "splash.png", offlinetest::SplashPngBytes()));
  const std::string config = dir_ / "probe.conf";
  ASSERT_TRUE(WriteFile(config, "signing_key = " + packtest::TestKeyPath() +
                                    "\napp_name = Probe\napp_version = 1\ngu_version = 1\n"
                                    "jre_version = 1\ninstall_type = perm_user\n"
                                    "update_url =\nskip_system_jre = 1\njre_folder = " + Jre() +
                                    "\napp_folder = app\nsplash = splash.png\nlzma_preset = 0\n"
                                    "[app]\nmain_class = realapp.ProbeApp\n"
                                    "class_path = probe.jar\n[params]\njre_name = probejre\n"));
  const std::string exe = dir_ / "probe-installer";
  r = packtest::RunPack({"build", config, exe}, 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  chmod(dir_.path().c_str(), 0755);

  const std::string installed = user_.home() + "/report";
  r = RunProcess({exe, "-s", "alpha"}, UserOptions({"PROBE_APP_REPORT=" + installed}));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::map<std::string, std::string> got = Pairs(launchtest::WaitForFile(installed, 60000));
  ASSERT_FALSE(got.empty()) << r.out << r.err;

  // Everything but the process reads the same.
  for (const char* key : {"url", "charset", "service", "system_loader_main",
                          "context_loader_is_system", "class_path", "args"}) {
    EXPECT_EQ(got[key], expected[key]) << key;
  }
  // One JVM: the process that ran the probe's main is the entry point's, not a child JVM
  // started for the application.
  EXPECT_TRUE(Contains(got["jvm"], "tessarin.updater.Main")) << got["jvm"];
  EXPECT_FALSE(Contains(got["jvm"], "realapp.ProbeApp")) << got["jvm"];
}

TEST_F(RealApp, JeditShowsItsMainWindowUnderItsOwnWindowClass) {
  if (!realapp::JeditInstalled()) {
    GTEST_SKIP() << "Debian's jedit package is not installed (scripts/setup.sh installs it)";
  }
  std::string error;
  const std::string config = realapp::StageJeditRelease(dir_ / "jedit-release", Jre(), &error);
  ASSERT_FALSE(config.empty()) << error;
  const std::string exe = dir_ / "jEdit-installer";
  RunResult r = packtest::RunPack({"build", "--strict", config, exe}, 600);
  ASSERT_EQ(r.exit_status, 0) << r.err << "\n" << ReadFile(config);

  testsupport::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  testsupport::XClient client(x.display());
  ASSERT_TRUE(client.ok());
  chmod(dir_.path().c_str(), 0755);
  testsupport::RunOptions options = UserOptions({x.DisplayEnv()});
  const std::string output = dir_ / "jedit-output";
  // The first start of the installer, with "-s" as the menu entry passes it, and no more.
  pid_t pid = offlinetest::StartProcess({exe, "-s"}, options, output);
  ASSERT_GT(pid, 0);
  testsupport::XWindowId window = realapp::WaitForJeditWindow(client, 120000);
  const std::string master = user_.home() + "/" + realapp::kJeditMasterFolder;
  std::string window_class = window != 0 ? client.WindowClass(window) : "";
  if (window != 0) client.AskToClose(window);
  // Closing its only view ends jEdit, the entry point's JVM and then the launcher.
  bool ended = testsupport::WaitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 30);
  kill(-pid, SIGKILL);
  if (!ended) waitpid(pid, nullptr, 0);
  const std::string said = ReadFile(output) + InstallLogs(master);
  ASSERT_NE(window, 0u) << Notable(said);
  EXPECT_EQ(window_class, realapp::kJeditWindowClass) << Notable(said);
  EXPECT_TRUE(ended) << Notable(said);
  EXPECT_FALSE(Contains(said, "unknown protocol")) << Notable(said);
  EXPECT_FALSE(Contains(said, "Exception")) << Notable(said);

  // The menu entry: valid, named as configured, and when it names the window class its windows
  // will carry, that is the class the window has.
  const std::string entry_path =
      user_.home() + "/.local/share/applications/" + DesktopFileId("jEdit") + ".desktop";
  RunResult valid = RunProcess({"/usr/bin/desktop-file-validate", entry_path});
  EXPECT_EQ(valid.exit_status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string entry = ReadFile(entry_path);
  EXPECT_EQ(EntryValue(entry, "Name"), "jEdit") << entry;
  const std::string wm_class = EntryValue(entry, "StartupWMClass");
  if (!wm_class.empty()) {
    EXPECT_EQ(wm_class, window_class) << entry;
  }
}

}  // namespace
