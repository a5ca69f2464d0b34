// The elevated relaunch end to end: the launcher run as a throwaway ordinary user with stand-in
// elevation utilities first on PATH. At start-up a wrapper that installs for all users reruns
// itself through the first utility found; with "-s", an all-users install whose folder the user
// cannot write is prepared by an elevated copy and then launched by a plain relaunch. A per-user
// install is never elevated, with or without "-s".
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/elevate_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/platform_probe.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using elevatetest::Behaviour;
using elevatetest::Invocation;
using elevatetest::StandIn;
using elevatetest::StandInUtilities;
using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::RunProcess;

int CountLines(const std::vector<std::string>& lines, const std::string& line) {
  int count = 0;
  for (const std::string& l : lines) count += l == line ? 1 : 0;
  return count;
}

// The first expected line that is missing or out of order; "" when all appear in this order.
std::string FirstOutOfOrder(const std::vector<std::string>& lines,
                            const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) return want;
    ++at;
  }
  return "";
}

// A wrapper that installs for all users, started with a diagnostic switch: the elevation comes
// before the switch, so the elevated copy shows that it ran as root by the switch's answer.
class StartupElevation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    // A folder with a blank, so that the launcher's own path needs escaping too.
    ASSERT_TRUE(testsupport::MakeDirs(dir_ / "my apps"));
    launcher_ = dir_ / "my apps/launcher";
    StaticFieldValues fields = tailtest::PlainLauncherFields();
    fields.install_type = "perm_all";
    ASSERT_TRUE(tailtest::BuildWrapper(launcher_, fields, {}));
    ASSERT_EQ(chmod(launcher_.c_str(), 0755), 0);
  }

  testsupport::RunResult Run(const StandInUtilities& utilities,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "XAUTHORITY"};
    options.env.push_back(utilities.PathEnv());
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeout_seconds = 60;
    options.drain_seconds = 0;
    std::vector<std::string> argv = {launcher_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, options);
  }

  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string launcher_;
};

TEST_F(StartupElevation, RerunsThroughTheFirstUtilityFoundWithEscapingAndMarker) {
  struct Case {
    std::vector<std::string> present;
    std::string chosen;
    std::string found_line;
  };
  const std::vector<std::string> args = {"--test-macos-arch", "a b"};
  for (const Case& c : {Case{{"gksudo", "pkexec"}, "gksudo", "[SUDO] Found GKSudo"},
                        Case{{"kdesudo", "beesu"}, "kdesudo", "[SUDO] Found KDESudo"},
                        Case{{"beesu", "pkexec"}, "beesu", "[SUDO] Found BeeSU"},
                        Case{{"pkexec"}, "pkexec", "[SUDO] Found PKExec"}}) {
    SCOPED_TRACE(c.chosen);
    std::vector<StandIn> stand_ins;
    for (const std::string& name : c.present) stand_ins.push_back({name, Behaviour::kAsRoot});
    StandInUtilities utilities(stand_ins);
    ASSERT_TRUE(utilities.ok());
    testsupport::RunResult r =
        Run(utilities, args, {"DISPLAY=:42", "XAUTHORITY=/home/x/an authority"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    std::vector<std::string> lines = tailtest::LoggedLines(r.out);

    const std::string utility = utilities.bin() + "/" + c.chosen;
    EXPECT_EQ(FirstOutOfOrder(
                  lines, {"[Runner] Detected EUID " + std::to_string(user_.uid()),
                          "[Runner] Super user access is required to run this "
                          "application. Requesting credentials now...",
                          "[SUDO] Elevation required.", c.found_line,
                          "[SUDO] Elevate command is located at " + utility,
                          "[SUDO] ======      Launching elevated setup    ======",
                          "[Runner] Detected EUID 0", "INTEL", "[SUDO] Elevated setup complete",
                          "[SUDO] Elevated setup complete"}),
              "")
        << r.out;

    std::vector<Invocation> starts = utilities.Invocations(c.chosen);
    ASSERT_EQ(starts.size(), 1u) << r.out;
    std::vector<std::string> expected_given;
    if (c.chosen == "pkexec") {
      // No escaping; pkexec clears the environment, so the display travels through env.
      expected_given = {utility,       "env",
                        "DISPLAY=:42", "XAUTHORITY=/home/x/an authority",
                        launcher_,     "--test-macos-arch",
                        "a b",         "ELEVATED_FORK"};
      EXPECT_TRUE(HasLine(lines, "[Runner] Detected DISPLAY :42")) << r.out;
    } else {
      const std::string escaped_launcher = dir_.path() + "/my\\ apps/launcher";
      expected_given = {utility, escaped_launcher, "--test-macos-arch", "a\\ b", "ELEVATED_FORK"};
      if (c.chosen == "gksudo") expected_given.insert(expected_given.begin() + 1, "-k");
      if (c.chosen == "beesu") expected_given.insert(expected_given.begin() + 1, "-m");
      EXPECT_EQ(starts[0].ran,
                (std::vector<std::string>{launcher_, "--test-macos-arch", "a b", "ELEVATED_FORK"}));
    }
    EXPECT_EQ(starts[0].given, expected_given);
    for (const std::string& other : c.present) {
      if (other != c.chosen) {
        EXPECT_TRUE(utilities.Invocations(other).empty()) << other;
      }
    }
  }
}

TEST_F(StartupElevation, ArgumentTextNeverChangesWhatRunsAsRoot) {
  StandInUtilities utilities({{"gksudo", Behaviour::kAsRoot}});
  ASSERT_TRUE(utilities.ok());
  const std::string trap = user_.home() + "/trapped";
  const std::vector<std::string> args = {"--test-macos-arch",
                                         "x; touch " + trap,
                                         "$(touch " + trap + ")",
                                         "`touch " + trap + "`",
                                         "'\"\\",
                                         "*",
                                         "a|b&&c"};
  testsupport::RunResult r = Run(utilities, args);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  std::vector<Invocation> starts = utilities.Invocations("gksudo");
  ASSERT_EQ(starts.size(), 1u) << r.out;
  std::vector<std::string> expected = {launcher_};
  expected.insert(expected.end(), args.begin(), args.end());
  expected.push_back("ELEVATED_FORK");
  EXPECT_EQ(starts[0].ran, expected);
  EXPECT_FALSE(PathExists(trap));

  // A line break cannot be escaped for a command text: nothing is run at all.
  testsupport::RunResult broken = Run(utilities, {"--test-macos-arch", "a\nb"});
  EXPECT_EQ(broken.exit_status, 1) << broken.out;
  EXPECT_NE(broken.out.find("[SUDO] Unable to build the elevated command"), std::string::npos)
      << broken.out;
  EXPECT_EQ(utilities.Invocations("gksudo").size(), 1u);
}

TEST_F(StartupElevation, RefusalsAndUnusableUtilitiesEndWithoutARerun) {
  struct Case {
    const char* name;
    StandIn stand_in;
    int exit_status;
    const char* line;  // a line the run must show, or nullptr
  };
  for (const Case& c : {
           Case{"gksudo refused", {"gksudo", Behaviour::kExit, 1}, 1, nullptr},
           Case{"kdesudo refused", {"kdesudo", Behaviour::kExit, 1}, 1, nullptr},
           Case{"beesu refused", {"beesu", Behaviour::kExit, 1}, 1, nullptr},
           Case{"pkexec dismissed", {"pkexec", Behaviour::kExit, 126}, 1, nullptr},
           Case{"pkexec not authorised", {"pkexec", Behaviour::kExit, 127}, 1, nullptr},
           // Not a refusal: the elevated run's own failure is passed on, not turned into 0.
           Case{"elevated run failed", {"pkexec", Behaviour::kExit, 3}, 3, nullptr},
           Case{"elevated run succeeded", {"gksudo", Behaviour::kExit, 0}, 0, nullptr},
           Case{"cannot be started",
                {"gksudo", Behaviour::kUnstartable},
                1,
                "[SUDO] Unable to start "},
           // A utility that runs the copy without root rights: the copy does not elevate again.
           Case{"gives no root rights",
                {"gksudo", Behaviour::kAsSameUser},
                1,
                "[Runner] Relaunched by the elevation utility but still not root; giving up"},
       }) {
    SCOPED_TRACE(c.name);
    StandInUtilities utilities({c.stand_in});
    ASSERT_TRUE(utilities.ok());
    testsupport::RunResult r = Run(utilities, {"--test-macos-arch"});
    int expected_status = c.exit_status;
    const char* expected_line = c.line;
    if (c.stand_in.behaviour == Behaviour::kUnstartable &&
        !testsupport::SpawnReportsExecFailure()) {
      // Where posix_spawn cannot report a failed exec (user-mode emulation), the utility looks
      // started and its 127 is passed on like any elevated run's status.
      expected_status = 127;
      expected_line = nullptr;
    }
    EXPECT_EQ(r.exit_status, expected_status) << r.out << r.err;
    EXPECT_EQ(r.out.find("INTEL"), std::string::npos) << r.out;
    const size_t starts = c.stand_in.behaviour == Behaviour::kUnstartable ? 0 : 1;
    EXPECT_EQ(utilities.Invocations(c.stand_in.name).size(), starts) << r.out;
    if (expected_line != nullptr) {
      EXPECT_NE(r.out.find(expected_line), std::string::npos) << r.out;
    }
  }
}

TEST_F(StartupElevation, NoUtilityGivesTheFourErrorLines) {
  StandInUtilities utilities({});
  ASSERT_TRUE(utilities.ok());
  // A PATH that holds only `which`, so that no utility this machine may have is found.
  ASSERT_EQ(symlink("/usr/bin/which", (utilities.bin() + "/which").c_str()), 0);
  testsupport::RunOptions options = user_.Options();
  options.env.push_back("PATH=" + utilities.bin());
  options.drain_seconds = 0;
  testsupport::RunResult r = RunProcess({launcher_, "--test-macos-arch"}, options);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  const std::string stars = "********************************************";
  std::vector<std::string> lines = tailtest::LoggedLines(r.out);
  // The first error line follows the asterisks directly, with its own elapsed-time prefix.
  const std::string first_error =
      "[ERROR] This application requires root access, but was unable to identify a UI-based "
      "elevation utility to use.";
  auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.size() > first_error.size() &&
           line.compare(line.size() - first_error.size(), first_error.size(), first_error) == 0;
  });
  ASSERT_NE(first, lines.end()) << r.out;
  EXPECT_TRUE(std::regex_match(*first, std::regex("\\*{44}\\+[0-9]+ +\\[ERROR\\] .*")))
      << *first;
  EXPECT_EQ(FirstOutOfOrder(lines, {*first, "[ERROR] Currently supported utilities are gksudo, "
                                            "kdesudo, beesu and pkexec."}),
            "")
      << r.out;
  // The last asterisk line has no line break of its own: it ends the output.
  EXPECT_EQ(r.out.substr(r.out.size() - stars.size()), stars) << r.out;
  EXPECT_EQ(r.out.find("INTEL"), std::string::npos);
}

// Without "-s": only the install type decides. Per-user types and files without a readable type
// run as the user, with a utility at hand or none.
TEST_F(StartupElevation, PerUserAndUnreadableInstallTypesRunAsTheUser) {
  const std::string per_user_line =
      "[Runner] Installs for the current user only; running without elevation";
  const std::string unreadable_line =
      "[Runner] Unable to read the install type from " + launcher_ + "; running without elevation";
  struct Case {
    const char* name;
    const char* install_type;  // nullptr: the bare launcher, no tail at all
    std::vector<std::string> args;
    std::string line;
    int exit_status;
  };
  for (const Case& c : {
           Case{"per user", "perm_user", {"--test-macos-arch"}, per_user_line, 0},
           Case{"temporary", "temporary", {"--test-macos-arch"}, per_user_line, 0},
           Case{"bare launcher, switch", nullptr, {"--test-macos-arch"}, unreadable_line, 0},
           // The run reads the same file and ends with its own message.
           Case{"bare launcher, run", nullptr, {}, unreadable_line, 1},
       }) {
    SCOPED_TRACE(c.name);
    if (c.install_type == nullptr) {
      ASSERT_TRUE(testsupport::WriteFile(
          launcher_, testsupport::ReadFile(testsupport::LauncherPath()), 0755));
    } else {
      StaticFieldValues fields = tailtest::PlainLauncherFields();
      fields.install_type = c.install_type;
      ASSERT_TRUE(tailtest::BuildWrapper(launcher_, fields, {}));
    }
    StandInUtilities utilities({{"gksudo", Behaviour::kAsRoot}, {"pkexec", Behaviour::kAsRoot}});
    ASSERT_TRUE(utilities.ok());
    testsupport::RunResult r = Run(utilities, c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    std::vector<std::string> lines = tailtest::LoggedLines(r.out);
    EXPECT_EQ(FirstOutOfOrder(lines, {"[Runner] Detected EUID " + std::to_string(user_.uid()),
                                      c.line}),
              "")
        << r.out;
    EXPECT_EQ(r.out.find("Super user access"), std::string::npos) << r.out;
    EXPECT_TRUE(utilities.Invocations("gksudo").empty());
    EXPECT_TRUE(utilities.Invocations("pkexec").empty());
    EXPECT_EQ(HasLine(lines, "INTEL"), c.exit_status == 0) << r.out;
  }
}

// A per-user installer started by an ordinary user without "-s" installs into that user's home
// and launches: with no elevation utility on the machine (before, it asked for root and ended
// with status 1), and with one (before, root's copy installed into root's home).
class PerUserStart : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-per-user-start");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    static int serial = 0;
    app_ = "PerUser" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    master_ = user_.home() + "/.Tessarin/Tessarin-" + app_;
    // Where a root copy of a per-user install would put it.
    struct passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    root_master_ = std::string(root->pw_dir) + "/.Tessarin/Tessarin-" + app_;
    record_ = user_.home() + "/launched";
  }
  void TearDown() override { testsupport::RemoveTree(root_master_); }

  std::string Build(const std::string& install_type) {
    WrapperDescription description = offlinetest::Describe(payload_, app_, "5", "8", "3");
    description.fields.install_type = install_type;
    description.fields.skip_system_jre = "1";
    std::string exe = dir_ / ("wrapper-" + install_type);
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  testsupport::RunResult Run(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& path_env) {
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "XAUTHORITY"};
    options.env.push_back(path_env);
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    unlink(record_.c_str());
    return RunProcess(argv, options);
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string app_;
  std::string master_;
  std::string root_master_;
  std::string record_;
};

testsupport::TempDir* PerUserStart::suite_ = nullptr;
offlinetest::Payload PerUserStart::payload_;

TEST_F(PerUserStart, WithoutDashSInstallsIntoTheUsersHomeAndLaunches) {
  for (bool utility_present : {false, true}) {
    for (const char* install_type : {"perm_user", "temporary"}) {
      SCOPED_TRACE(std::string(install_type) + (utility_present ? ", gksudo" : ", no utility"));
      testsupport::RemoveTree(master_);
      StandInUtilities utilities(
          utility_present ? std::vector<StandIn>{{"gksudo", Behaviour::kAsRoot}}
                          : std::vector<StandIn>{});
      ASSERT_TRUE(utilities.ok());
      // Without a utility: a PATH that holds only `which` and the tools the stand-in JRE's script
      // runs, so that no utility this machine may have could be found.
      std::string path_env = utilities.PathEnv();
      if (!utility_present) {
        for (const char* tool : {"which", "dirname", "mkdir"}) {
          const std::string target = std::string("/usr/bin/") + tool;
          ASSERT_EQ(symlink(target.c_str(), (utilities.bin() + "/" + tool).c_str()), 0) << tool;
        }
        path_env = "PATH=" + utilities.bin();
      }
      const std::string exe = Build(install_type);
      testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
      testsupport::RunResult r = Run(exe, {}, path_env);
      std::vector<std::string> lines = tailtest::LoggedLines(r.out);
      EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("Super user access"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("[SUDO]"), std::string::npos) << r.out;
      EXPECT_TRUE(utilities.Invocations("gksudo").empty());
      EXPECT_TRUE(HasLine(lines, "[Extractor] Master folder is " + master_)) << r.out;
      const std::string app_folder = launchtest::VersionFolder(master_, app_, "3");
      struct stat st;
      ASSERT_EQ(stat(app_folder.c_str(), &st), 0) << r.out;
      EXPECT_EQ(st.st_uid, user_.uid());
      EXPECT_FALSE(PathExists(root_master_));
      EXPECT_NE(launchtest::WaitForFile(record_, 5000).find("com.example.Updater"),
                std::string::npos);
    }
  }
}

// A per-user install whose own folder the user cannot write is not handed to root either (that
// copy would install into root's home): the run says why and ends, asking for nothing.
TEST_F(PerUserStart, AnUnwritableOwnFolderFailsWithoutElevating) {
  StandInUtilities utilities({{"gksudo", Behaviour::kAsRoot}});
  ASSERT_TRUE(utilities.ok());
  const std::string exe = Build("perm_user");
  testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
  ASSERT_TRUE(testsupport::MakeDirs(master_));  // root's, mode 0755
  testsupport::RunResult r = Run(exe, {"-s"}, utilities.PathEnv());
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[Extractor] Unable to write the install folder " + master_),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("a per-user install is never elevated"), std::string::npos) << r.out;
  EXPECT_TRUE(utilities.Invocations("gksudo").empty());
  EXPECT_FALSE(PathExists(root_master_));
  EXPECT_FALSE(PathExists(launchtest::VersionFolder(master_, "Tessarin", "5")));
}

// "-s" with an install for all users under /opt that the user cannot write.
class ElevatedSetup : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-elevated-setup");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    static int serial = 0;
    // A name of this process's own, so that parallel runs never share a folder under /opt.
    app_ = "ElevApp" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    master_ = "/opt/Tessarin-" + app_;
    record_ = user_.home() + "/launched";
    WrapperDescription description = offlinetest::Describe(payload_, app_, "5", "8", "3");
    description.fields.install_type = "perm_all";
    exe_ = dir_ / "wrapper";
    std::string error;
    ASSERT_TRUE(BuildWrappedExecutable(description, exe_, &error)) << error;
  }
  void TearDown() override { testsupport::RemoveTree(master_); }

  testsupport::RunResult Run(const StandInUtilities& utilities) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "XAUTHORITY"};
    options.env.push_back(utilities.PathEnv());
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    return RunProcess({exe_, "-s"}, options);
  }

  // Paths below the master folder that root did not write, leaving out what the ordinary relaunch
  // writes by design: its log, its launch properties and the JRE's last successful options.
  std::vector<std::string> NotWrittenByRoot() {
    std::vector<std::string> found;
    for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(master_))) {
      if (line.rfind("logs/", 0) == 0 || line.rfind("TSApps/", 0) == 0) continue;
      if (line.find("/unrestricted/") != std::string::npos) continue;
      std::string path = master_ + "/" + line;
      if (path.back() == '/') path.pop_back();
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || st.st_uid != 0) found.push_back(line);
    }
    return found;
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string app_;
  std::string master_;
  std::string record_;
  std::string exe_;
};

testsupport::TempDir* ElevatedSetup::suite_ = nullptr;
offlinetest::Payload ElevatedSetup::payload_;

TEST_F(ElevatedSetup, RootCopyPreparesWithoutLaunchingThenThePlainRelaunchLaunches) {
  for (const char* name : {"gksudo", "pkexec"}) {
    SCOPED_TRACE(name);
    testsupport::RemoveTree(master_);
    unlink(record_.c_str());
    StandInUtilities utilities({{name, Behaviour::kAsRoot}});
    ASSERT_TRUE(utilities.ok());
    testsupport::RunResult r = Run(utilities);
    std::vector<std::string> lines = tailtest::LoggedLines(r.out);
    const std::string gu = "Tessarin-Tessarin-5-complete";
    EXPECT_EQ(
        FirstOutOfOrder(
            lines,
            {"[Extractor] Unable to create GU Temp folder - assuming elevation required",
             "[Extractor] Performing elevated setup and launch",
             "[SUDO] ======      Launching elevated setup    ======",
             // the root copy
             "[Runner] Detected EUID 0",
             "[Extractor] This is an elevated run purely to prepare an installation. Will not "
             "show UI or launch an app",
             "[Extractor] Will now run latest GU " + gu, "[SUDO] Elevated setup complete",
             "[SUDO] ======      Relaunching post setup      ======",
             // the plain relaunch, with its own arguments ("-s" included) and no marker
             "[Runner] Detected EUID " + std::to_string(user_.uid()),
             "[Extractor] Running without extraction now", "[SUDO] Relaunch complete"}),
        "")
        << r.out;
    // The root copy never launches: any launch attempt comes after the relaunch started.
    std::vector<std::string> before_relaunch = tailtest::LinesFromTo(
        lines, "[Extractor] Performing elevated setup and launch", "[SUDO] Relaunch complete");
    auto relaunch = std::find(before_relaunch.begin(), before_relaunch.end(),
                              "[SUDO] ======      Relaunching post setup      ======");
    EXPECT_EQ(std::find(before_relaunch.begin(), relaunch, "+++ Start: Launching"), relaunch)
        << r.out;

    std::vector<Invocation> starts = utilities.Invocations(name);
    ASSERT_EQ(starts.size(), 1u) << r.out;
    std::vector<std::string> given = {utilities.bin() + "/" + name, exe_, "-s",
                                      "TSPREPARE_FOR_LAUNCH_ONLY"};
    if (std::string(name) == "gksudo") given.insert(given.begin() + 1, "-k");
    EXPECT_EQ(starts[0].given, given);

    // Installed by root alone, nothing of it by the ordinary user's first process.
    EXPECT_TRUE(PathExists(launchtest::VersionFolder(master_, app_, "3")));
    EXPECT_EQ(NotWrittenByRoot(), std::vector<std::string>{});

    // The root-made "unrestricted" folder is open to all users, so the relaunch writes its launch
    // properties there and starts the updater.
    EXPECT_FALSE(HasLine(lines, "Unable to write Launch Properties file! Cannot run!")) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(CountLines(lines, "[Extractor] Attempting spawn launch"), 1) << r.out;
    EXPECT_NE(launchtest::WaitForFile(record_, 5000).find("com.example.Updater"),
              std::string::npos);
  }
}

TEST_F(ElevatedSetup, ASetupThatInstalledNothingEndsInsteadOfAskingAgain) {
  struct Case {
    const char* name;
    StandIn stand_in;
    const char* line;
  };
  for (const Case& c : {
           // Reports success without running anything: the relaunch still cannot write.
           Case{"pretended success",
                {"gksudo", Behaviour::kExit, 0},
                "[SUDO] The elevated setup left no installation that this user can start; not "
                "asking for credentials again"},
           // Runs the prepare-only copy without root rights.
           Case{"no root rights",
                {"gksudo", Behaviour::kAsSameUser},
                "[SUDO] The elevated setup cannot write the install folder either; giving up"},
           Case{"refused", {"pkexec", Behaviour::kExit, 126}, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    StandInUtilities utilities({c.stand_in});
    ASSERT_TRUE(utilities.ok());
    testsupport::RunResult r = Run(utilities);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_EQ(utilities.Invocations(c.stand_in.name).size(), 1u) << r.out;
    if (c.line != nullptr) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    if (c.stand_in.behaviour == Behaviour::kExit && c.stand_in.status != 0) {
      EXPECT_EQ(r.out.find("Relaunching post setup"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(PathExists(master_));
  }
}

}  // namespace
