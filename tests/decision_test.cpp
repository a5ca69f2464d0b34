// The version decision end to end: real wrapped executables, run as a throwaway user with "-s"
// (and as root for an install for all users), against master folders laid out by the test. The
// private JRE's bin/java is a script that records how it was started: these tests are about the
// decision; tests/launch_test.cpp starts a real JVM.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/launch_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"

namespace {

using launchtest::InstallApp;
using launchtest::InstallStandInJre;
using launchtest::InstallUpdater;
using launchtest::JreShape;
using launchtest::SimpleLaunchSpec;
using launchtest::VersionFolder;
using launchtest::WrapperFields;
using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;

// Expected both when nothing is installed and when the only JRE has been moved away as broken,
// even if an updater is still there.
constexpr const char kNoLatest[] =
    "[Extractor] No latest GU or JRE version exists, will check tail for online/offline info";

// What one call of Run brought back. If the wrapper cannot be built, lines and launched stay
// empty, and launched is also empty when Run did not wait for a launch.
struct Outcome {
  testsupport::RunResult result;
  std::vector<std::string> lines;
  std::string launched;  // what the stand-in java recorded, "" when nothing was started
};

// Each test lays out master_ first and then calls Run, once or once per case. The wrapper is built
// in dir_, while the installed tree and the launch record lie in the throwaway user's home, which
// Run hands over to that user. A test that runs several cases removes the ".Tessarin" tree between
// them.
class Decision : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    // The wrapper works out this path by itself from the application name, so a test must give
    // app_ to WrapperFields for the two to meet.
    master_ = user_.home() + "/.Tessarin/Tessarin-" + app_;
    record_ = user_.home() + "/launched";
  }

  // Builds the wrapper, gives the laid-out tree to the user and runs it with "-s" and args.
  Outcome Run(const StaticFieldValues& fields, std::vector<std::string> args = {},
              std::vector<ParamPair> params = {{"jre_name", "jre"}}) {
    Outcome o;
    std::string exe = dir_ / "wrapper";
    if (!tailtest::BuildWrapper(exe, fields, params)) return o;
    // The record lies outside the ".Tessarin" tree that tests clear between cases; one left from
    // an earlier case would pass for a launch by this run.
    unlink(record_.c_str());
    // The tree is laid out by the test process, so it changes owner after the last file is in
    // place and before the run. Otherwise the user could not rename or remove folders in it, as
    // the damaged JRE and repair cases require.
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    std::vector<std::string> argv = {exe, "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY"};
    options.drain_seconds = 0;
    o.result = testsupport::RunProcess(argv, options);
    o.lines = tailtest::LoggedLines(o.result.out);
    if (o.result.exit_status == 0 && wait_for_launch_) {
      o.launched = launchtest::WaitForFile(record_, 5000);
    }
    return o;
  }

  // The usual installed state: updater 5 and an intact JRE 8 named "jre".
  void InstallCurrent(JreShape shape = JreShape::kRtJar) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test still counts
    // as failed.
    ASSERT_TRUE(InstallUpdater(master_, "5", SimpleLaunchSpec()));
    ASSERT_TRUE(InstallStandInJre(master_, "jre", "8", shape, record_));
  }

  std::string Extracted(const Outcome& o) const { return o.result.out + o.result.err; }

  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string app_ = "Decision App";
  std::string master_;
  std::string record_;
  // Set to false by tests whose run ends with 0 but launches nothing, which would otherwise sit
  // out the whole wait. GoogleTest builds a new fixture for each test, so the change does not
  // carry over.
  bool wait_for_launch_ = true;
};

TEST_F(Decision, EqualVersionsWithLeadingZerosLaunchAtOnce) {
  InstallCurrent();
  Outcome o = Run(WrapperFields(app_, "0005", ""), {"user arg"});
  EXPECT_EQ(o.result.exit_status, 0) << o.result.out;
  // The search below wants these four lines next to each other and in this order; the HasLine
  // checks after it ask only that a line is present somewhere.
  const std::vector<std::string> expected = {
      "[Extractor] Latest GU version exists: Tessarin-Tessarin-5-complete",
      "[Extractor] Existing JRE exists: Tessarin-jre-8-complete",
      "[Extractor] Latest GUversion is newer or same as our version so will just run",
      "[Extractor] Running without extraction now"};
  auto at = std::search(o.lines.begin(), o.lines.end(), expected.begin(), expected.end());
  EXPECT_NE(at, o.lines.end()) << o.result.out;
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Shared dir is " + user_.home() + "/.Tessarin"));
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Master folder is " + master_));
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] ONLINE wrapper: No App embedded, GU will download and run"));

  // The updater ran on the JRE's copy of java named after the application, with the launcher's
  // own arguments last.
  std::vector<std::string> argv = testsupport::SplitLines(o.launched);
  // The record holds one argument per line with the program first, so "user arg" staying in one
  // piece shows that its space did not split it. Three entries are the least that the indexes
  // below need.
  ASSERT_GE(argv.size(), 3u) << o.result.out;
  EXPECT_EQ(argv[0], VersionFolder(master_, "jre", "8") + "/bin/Updater App");
  EXPECT_EQ(argv[argv.size() - 2], "-s");
  EXPECT_EQ(argv.back(), "user arg");

  // The run's log file holds the same story.
  std::vector<std::string> logs;
  // The log's name is not known beforehand, so the folder is listed. One run must leave exactly
  // one file, which also makes logs[0] valid.
  for (const std::string& line : testsupport::SplitLines(
           testsupport::RunProcess({"/bin/ls", master_ + "/logs"}).out)) {
    logs.push_back(line);
  }
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(ReadFile(master_ + "/logs/" + logs[0]).find("Running without extraction now"),
            std::string::npos);
}

// Versions are numbers: leading zeros do not count, "10" is newer than "9", and values beyond
// the 32-bit range saturate alike in the tail and in folder names.
TEST_F(Decision, VersionsCompareAsSaturatingNumbers) {
  // As text, "10" would sort before "9" and the second and third cases would turn round.
  // 99999999999 saturates to 2147483647: equal to the fourth case's folder, so nothing is
  // extracted, and one more than the fifth's, so it is.
  struct Case {
    const char* tail_gu;
    const char* installed_gu;
    bool extracts;
  } cases[] = {{"0005", "5", false},
               {"10", "9", true},
               {"9", "10", false},
               {"99999999999", "2147483647", false},
               {"99999999999", "2147483646", true}};
  for (const Case& c : cases) {
    // A version left by the case before could be the highest one and decide this case.
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    ASSERT_TRUE(InstallUpdater(master_, c.installed_gu, SimpleLaunchSpec()));
    // An intact JRE, so that the updater's version alone decides.
    ASSERT_TRUE(InstallStandInJre(master_, "jre", "8", JreShape::kModules, record_));
    wait_for_launch_ = false;
    Outcome o = Run(WrapperFields(app_, c.tail_gu, ""), {"TSPREPARE_FOR_LAUNCH_ONLY"});
    // Compared with c.extracts in both directions: a case must log its own decision and must not
    // log the other.
    EXPECT_EQ(HasLine(o.lines, "[Extractor] Our GU version is newer than existing latest version "
                               "so will extract and run"),
              c.extracts)
        << c.tail_gu << " vs " << c.installed_gu;
    EXPECT_EQ(HasLine(o.lines, "[Extractor] Running without extraction now"), !c.extracts);
  }
}

// Anything newer in the tail, or anything missing on disk, sends the run on to extraction with
// the reason logged; nothing is launched.
TEST_F(Decision, NewerOrMissingComponentsGoOnToExtraction) {
  // Each case leaves one reason for extracting. In "newer app" the tail's updater 4 is older than
  // the installed 5, so only application 3 against 2 can ask for it; in "app never installed" the
  // updaters are equal and the application is absent.
  struct Case {
    const char* name;
    const char* tail_gu;
    const char* tail_app;
    const char* installed_app;  // nullptr: none
    bool updater_installed;
    const char* reason;
  } cases[] = {
      {"newer updater", "6", "2", "2", true,
       "[Extractor] Our GU version is newer than existing latest version so will extract and run"},
      {"newer app", "4", "3", "2", true,
       "[Extractor] Our App version is newer than existing latest version so will extract and "
       "run"},
      {"app never installed", "5", "1", nullptr, true,
       "[Extractor] No app version found and we are offline so will extract"},
      {"nothing installed", "5", "1", nullptr, false, kNoLatest},
  };
  for (const Case& c : cases) {
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    // Brings the JRE along with the updater, which is why updater_installed also picks the JRE
    // note expected below.
    if (c.updater_installed) InstallCurrent();
    if (c.installed_app) {
      ASSERT_TRUE(InstallApp(master_, app_, c.installed_app));
    }
    Outcome o = Run(WrapperFields(app_, c.tail_gu, c.tail_app));
    EXPECT_TRUE(HasLine(o.lines, c.reason)) << c.name << "\n" << o.result.out;
    std::string jre_note = c.updater_installed ? "[Extractor] Note: Latest JRE version does exist"
                                               : "[Extractor] Note: No latest JRE version exists";
    EXPECT_TRUE(HasLine(o.lines, jre_note)) << c.name;
    EXPECT_FALSE(HasLine(o.lines, "[Extractor] Running without extraction now")) << c.name;
    // These wrappers carry an updater version, so the ending of a plain launcher must not appear.
    EXPECT_FALSE(HasLine(o.lines, "[Extractor] Unable to run (we are just a launcher)"));
  }
}

TEST_F(Decision, PrivateJreShapes) {
  struct Case {
    JreShape shape;
    // An intact JRE is launched from where it is. Any other is moved to "Damaged" under its old
    // folder name, and the run goes on as if no JRE were installed.
    bool intact;
  } cases[] = {{JreShape::kRtJar, true},
               {JreShape::kNestedRtJar, true},
               {JreShape::kModules, true},  // Java 9 and later
               {JreShape::kNoJava, false},
               {JreShape::kNoLibrary, false}};
  for (const Case& c : cases) {
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    InstallCurrent(c.shape);
    Outcome o = Run(WrapperFields(app_, "5", ""));
    std::string jre = VersionFolder(master_, "jre", "8");
    std::string damaged = master_ + "/Damaged/Tessarin-jre-8-complete";
    if (c.intact) {
      EXPECT_EQ(o.result.exit_status, 0) << o.result.out;
      EXPECT_FALSE(o.launched.empty());
      EXPECT_FALSE(PathExists(master_ + "/Damaged"));
    } else {
      EXPECT_TRUE(
          HasLine(o.lines, "[Extractor] The existing JRE is broken. Instructing the wrapper to update."))
          << o.result.out;
      // The library folder in the new place and the missing old folder together show a move, not a
      // copy or a removal.
      EXPECT_TRUE(PathExists(damaged + "/lib"));
      EXPECT_FALSE(PathExists(jre));
      // Updater 5 is still installed here: without a JRE beside it, it does not count as something
      // to run.
      EXPECT_TRUE(HasLine(o.lines, kNoLatest));
      EXPECT_TRUE(HasLine(o.lines, "[Extractor] Note: No latest JRE version exists"));
      EXPECT_TRUE(o.launched.empty());
    }
  }
}

TEST_F(Decision, PlainLauncherWithNothingInstalledCannotRun) {
  // Both versions in the tail are empty, so there is nothing to extract and nothing on disk to
  // start, which must end with 1.
  Outcome o = Run(WrapperFields(app_, "", ""));
  EXPECT_EQ(o.result.exit_status, 1);
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] No VuruzizEzevavi embedded, we are just a launcher"));
  EXPECT_TRUE(HasLine(o.lines, kNoLatest));
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(o.lines.empty());
  EXPECT_EQ(o.lines.back(), "[Extractor] Unable to run (we are just a launcher)") << o.result.out;
}

// Without an updater in the tail there is nothing to compare and no JRE is judged: what is
// installed is started as it is.
TEST_F(Decision, PlainLauncherLaunchesWhatIsInstalledWithoutJudgingIt) {
  // The same shape that PrivateJreShapes expects to be moved to "Damaged"; with an updater version
  // in the tail this JRE would not be started.
  InstallCurrent(JreShape::kNoLibrary);
  // Stands beside updater 5 with a main class of its own, so the record tells which of the two was
  // launched.
  ASSERT_TRUE(InstallUpdater(master_, "9", SimpleLaunchSpec("com.example.Newest")));
  // The tail names application 7 and none is installed, yet this must not lead to extraction,
  // because the updater version is empty.
  Outcome o = Run(WrapperFields(app_, "", "7"));
  EXPECT_EQ(o.result.exit_status, 0) << o.result.out;
  EXPECT_FALSE(PathExists(master_ + "/Damaged"));
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Latest GU version exists: Tessarin-Tessarin-9-complete"));
  EXPECT_NE(o.launched.find("com.example.Newest\n"), std::string::npos) << o.launched;
}

TEST_F(Decision, PrepareOnlyRunEndsWithoutLaunching) {
  InstallCurrent();
  // The run ends with 0, so Run would otherwise wait for a record that must not come.
  wait_for_launch_ = false;
  Outcome o = Run(WrapperFields(app_, "5", ""), {"TSPREPARE_FOR_LAUNCH_ONLY"});
  EXPECT_EQ(o.result.exit_status, 0) << o.result.out;
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Running without extraction now"));
  EXPECT_FALSE(HasLine(o.lines, "+++ Start: Launching"));
  // A launch in the background could write its record a little after the wrapper's end; 0.3
  // seconds give it time to show up before its absence is checked.
  usleep(300000);
  EXPECT_FALSE(PathExists(record_));
}

TEST_F(Decision, JreNameOverride) {
  // jre_name is the name expected after the override: the first two contents are ignored and leave
  // "jre", the third replaces it.
  struct Case {
    std::string content;
    std::string line;
    std::string jre_name;
  } cases[] = {
      {"-", "[JREOverride] Ignoring JRE name -, keeping jre", "jre"},
      {"", "[JREOverride] Ignoring empty JRE name, keeping jre", "jre"},
      // Nothing is trimmed: the line end is part of the name the folder is looked up under.
      {"jre11\n", "[JREOverride] JRE name overriden to jre11", "jre11\n"},
  };
  for (const Case& c : cases) {
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    InstallCurrent();
    // Both JREs are installed in each case, so the path in the record shows which name was used.
    ASSERT_TRUE(InstallStandInJre(master_, "jre11\n", "11", JreShape::kModules, record_));
    ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TSApps"));
    ASSERT_TRUE(testsupport::WriteFile(master_ + "/TSApps/JreNameOverride", c.content));
    Outcome o = Run(WrapperFields(app_, "5", ""));
    EXPECT_TRUE(HasLine(o.lines, "[JREOverride] Processing JRE Override file (JreNameOverride)"));
    EXPECT_TRUE(HasLine(o.lines, c.line)) << o.result.out;
    EXPECT_EQ(o.result.exit_status, 0) << o.result.out;
    // Gives "Tessarin-jre-8" or, with the line feed inside the name, "Tessarin-jre11\n-11".
    std::string folder = "Tessarin-" + c.jre_name + "-" + (c.jre_name == "jre" ? "8" : "11");
    // rfind at position 0 tests for a prefix. The raw record is compared, since splitting it into
    // lines would cut the path at the line feed in the folder's name.
    EXPECT_EQ(o.launched.rfind(master_ + "/" + folder + "-complete/bin/", 0), 0u) << o.launched;
  }
}

TEST_F(Decision, RepairSwitchRemovesVersionedFoldersAndKeepsState) {
  InstallCurrent();
  ASSERT_TRUE(InstallApp(master_, app_, "2"));
  ASSERT_TRUE(testsupport::MakeDirs(master_ + "/TSApps"));
  ASSERT_TRUE(testsupport::WriteFile(master_ + "/TSApps/keep", "state"));
  // The tail's versions equal the installed ones, so without the repair switch this run would
  // simply launch.
  StaticFieldValues fields = WrapperFields(app_, "5", "2");
  fields.repair_parameter = "-repair";
  // Upper case against the "-repair" in the tail: the switch must be recognised whatever its case.
  Outcome o = Run(fields, {"-REPAIR"});
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Repair install is 1")) << o.result.out;
  EXPECT_FALSE(PathExists(VersionFolder(master_, "Tessarin", "5")));
  EXPECT_FALSE(PathExists(VersionFolder(master_, "jre", "8")));
  EXPECT_FALSE(PathExists(VersionFolder(master_, app_, "2")));
  EXPECT_EQ(ReadFile(master_ + "/TSApps/keep"), "state");
  // Shows that the folders were gone before the decision was made, not after it.
  EXPECT_TRUE(HasLine(o.lines, kNoLatest));
}

TEST_F(Decision, NameWithASlashIsRefused) {
  // The name becomes part of the master folder's path, where each slash would add a path level;
  // the run must end before it creates anything.
  Outcome o = Run(WrapperFields("../../escape", "5", ""));
  EXPECT_EQ(o.result.exit_status, 1);
  EXPECT_NE(o.result.out.find("[Extractor] The application name '../../escape' contains '/'"),
            std::string::npos)
      << o.result.out;
  EXPECT_FALSE(PathExists(user_.home() + "/escape"));
}

// Removes an install under /opt when the test ends, whatever happened.
struct OptInstall {
  // The whole tree below this path is removed, so it must be a folder that belongs to the test
  // alone.
  std::string master;
  ~OptInstall() { testsupport::RemoveTree(master); }
};

TEST(DecisionAllUsers, PermAllInstallsUnderOptAndRunsAsRoot) {
  // Without root the test fails instead of being skipped.
  ASSERT_EQ(geteuid(), 0u) << "installs for all users need root";
  testsupport::TempDir dir;
  // The process id and the low 16 bits of a local's address keep apart test runs that share /opt
  // at the same time.
  std::string app = "DecisionAll " + std::to_string(getpid()) + "-" +
                    std::to_string(reinterpret_cast<uintptr_t>(&dir) & 0xffff);
  // A name with "-" would never be found again by its versioned folders; keep it plain.
  std::replace(app.begin(), app.end(), '-', 'x');
  // Declared before the first file is installed, so that an ASSERT that returns early still runs
  // the destructor and clears /opt.
  OptInstall install{"/opt/Tessarin-" + app};
  std::string record = dir / "launched";
  ASSERT_TRUE(InstallUpdater(install.master, "5", SimpleLaunchSpec()));
  ASSERT_TRUE(InstallStandInJre(install.master, "jre", "8", JreShape::kModules, record));
  StaticFieldValues fields = WrapperFields(app, "5", "");
  // Moves the shared folder from the user's home to /opt, as the log lines below confirm.
  fields.install_type = "perm_all";
  std::string exe = dir / "wrapper";
  ASSERT_TRUE(tailtest::BuildWrapper(exe, fields, {{"jre_name", "jre"}}));
  testsupport::RunOptions options;
  options.unset_env = {"DISPLAY"};
  options.drain_seconds = 0;
  // Started directly instead of through the fixture's Run: no throwaway user, no change of owner
  // and no "-s".
  testsupport::RunResult r = testsupport::RunProcess({exe}, options);
  std::vector<std::string> lines = tailtest::LoggedLines(r.out);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_TRUE(HasLine(lines, "Permanent install for all users"));
  EXPECT_TRUE(HasLine(lines, "[Extractor] Shared dir is /opt"));
  EXPECT_TRUE(HasLine(lines, "[Extractor] Master folder is " + install.master));
  EXPECT_FALSE(launchtest::WaitForFile(record, 5000).empty());
  struct stat st;
  // An ASSERT, because st has no usable content when stat fails.
  ASSERT_EQ(stat((install.master + "/TSAppsSharedConfig").c_str(), &st), 0);
  // The mask drops the file type bits. 0755 lets other users read and enter the folder while only
  // its owner can write to it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
