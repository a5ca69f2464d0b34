// Install integrity end to end: several starts of one installer at once, a start that waits for
// another's install, a holder that is killed or wedged, and tails that end early. Wrapped
// executables are built with the packing library and run as throwaway users with "-s". The
// stand-in JRE's java checks, when it is started, that the JRE and every class path entry and
// file it was given exist, and records the verdict with its command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "layout/install_lock.h"
#include "support/fault_fixtures.h"
#include "tail/markers.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using offlinetest::ListNames;
using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;

const std::string kApp = "Integrity App";

// Names a file whose appearance the stand-in java's class data dump waits for (at most a
// minute), so that a test can keep an install inside its JRE set-up, holding the install lock.
constexpr char kGoVariable[] = "TESSARIN_TEST_GO";

// The stand-in java: answers the class data dump like the shared stand-in (first waiting for the
// file named by TESSARIN_TEST_GO, when set), and otherwise records its command line followed by
// "intact" when its JRE holds its class library and every absolute path it was given (class path
// entries one by one) exists at that moment, else "broken".
const char kCheckingJava[] =
    "#!/bin/sh\n"
    "jre=$(dirname \"$0\")/..\n"
    "if [ \"$1\" = \"-Xshare:dump\" ]; then\n"
    "  if [ -n \"$TESSARIN_TEST_GO\" ]; then\n"
    "    tries=0\n"
    "    while [ ! -e \"$TESSARIN_TEST_GO\" ] && [ $tries -lt 1200 ]; do\n"
    "      sleep 0.05; tries=$((tries + 1))\n"
    "    done\n"
    "  fi\n"
    "  mkdir -p \"$jre/lib/server\" && echo dumped > \"$jre/lib/server/classes.jsa\"\n"
    "  exit 0\n"
    "fi\n"
    "state=intact\n"
    "[ -f \"$jre/lib/modules\" ] || state=broken\n"
    "previous=\n"
    "for argument in \"$@\"; do\n"
    "  if [ \"$previous\" = -cp ]; then\n"
    "    old_ifs=$IFS; IFS=:\n"
    "    for entry in $argument; do [ -e \"$entry\" ] || state=broken; done\n"
    "    IFS=$old_ifs\n"
    "  else\n"
    "    case \"$argument\" in /*) [ -e \"$argument\" ] || state=broken ;; esac\n"
    "  fi\n"
    "  previous=$argument\n"
    "done\n"
    "printf '%s\\n' \"$0\" \"$@\" \"$state\" > \"$TESSARIN_TEST_RECORD\"\n";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names in the master folder that end in "-complete", and those that are left-overs of an
// install (temporary, trash or damaged folders).
std::vector<std::string> CompleteFolders(const std::string& master) {
  std::vector<std::string> names;
  for (const std::string& name : ListNames(master)) {
    if (EndsWith(name, "-complete")) names.push_back(name);
  }
  return names;
}
std::vector<std::string> LeftOvers(const std::string& master) {
  std::vector<std::string> names;
  for (const std::string& name : ListNames(master)) {
    if (name.rfind("TessarinTemp-", 0) == 0 || name.rfind("TessarinTrash_", 0) == 0 ||
        name.rfind("TessarinDamaged_", 0) == 0 || name == "Damaged") {
      names.push_back(name);
    }
  }
  return names;
}

// Waits until the file at path holds text; false when it does not within timeout_ms.
bool WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What a start's stand-in java recorded: its own path (in jre_folder's bin/), the verdict that
// everything it was given existed when it started, and that the updater it ran came from
// gu_folder. "" when all holds, else what did not.
std::string CheckLaunch(const std::string& record_path, const std::string& jre_folder,
                        const std::string& gu_folder) {
  const std::string record = launchtest::WaitForFile(record_path, 20000);
  std::vector<std::string> lines = testsupport::SplitLines(record);
  if (lines.empty()) return "nothing was launched";
  if (lines.back() != "intact") return "launched with something missing:\n" + record;
  if (lines[0] != jre_folder + "/bin/" + kApp) return "launched another java: " + lines[0];
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i - 1] == "-cp" && lines[i].rfind(gu_folder + "/", 0) != 0) {
      return "launched another updater: " + lines[i];
    }
  }
  return "";
}

struct Started {
  pid_t pid = -1;
  std::string output;  // file of its standard output and error
  std::string record;  // what its stand-in java recorded
};

class InstallIntegrity : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-integrity");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    ASSERT_TRUE(testsupport::WriteFile(payload_.jre + "/bin/java", kCheckingJava, 0755));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    master_ = user_.home() + "/.Tessarin/Tessarin-" + kApp;
  }

  std::string Build(const WrapperDescription& description, const std::string& name) {
    std::string exe = dir_ / name;
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  WrapperDescription Describe(const std::string& gu, const std::string& jre,
                              const std::string& app) const {
    return offlinetest::Describe(payload_, kApp, gu, jre, app);
  }

  testsupport::RunOptions Options(const std::string& record) const {
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record);
    if (!go_.empty()) options.env.push_back(std::string(kGoVariable) + "=" + go_);
    options.drain_seconds = 0;
    options.timeout_seconds = 600;
    return options;
  }

  // Starts exe in the background; the home tree is handed to the user first.
  Started Start(const std::string& exe, const std::string& name) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    Started s;
    s.output = dir_ / (name + ".out");
    s.record = user_.home() + "/" + name + ".record";
    unlink(s.record.c_str());
    s.pid = offlinetest::StartProcess({exe, "-s"}, Options(s.record), s.output);
    return s;
  }

  // Waits for a started launcher; its exit status, -1 when a signal ended it.
  static int Wait(const Started& s) {
    int status = 0;
    if (waitpid(s.pid, &status, 0) != s.pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::RunResult Run(const std::string& exe, const std::string& record) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    return testsupport::RunProcess({exe, "-s"}, Options(record));
  }

  // The master folder and its lock file, made as the user would have them, so that the test can
  // hold the lock the user's starts wait for.
  void MakeMasterWithLockFile() {
    ASSERT_TRUE(testsupport::MakeDirs(master_));
    ASSERT_TRUE(testsupport::WriteFile(master_ + "/install.lock", ""));
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string master_;
  std::string go_;  // when set, the class data dumps of new JREs wait for this file
};

testsupport::TempDir* InstallIntegrity::suite_ = nullptr;
offlinetest::Payload InstallIntegrity::payload_;

// The first start installs while the second waits; once the lock is free the second decides
// again, finds everything in place and launches without extracting anything.
TEST_F(InstallIntegrity, AStartThatWaitedDecidesAgainAndLaunchesWhatTheOtherInstalled) {
  const std::string exe = Build(Describe("5", "8", "3"), "wrapper");
  // A complete install, set aside: it comes back as if another start had just made it.
  testsupport::RunResult first = Run(exe, user_.home() + "/first.record");
  ASSERT_EQ(first.exit_status, 0) << first.out;
  const std::string aside = user_.home() + "/aside";
  ASSERT_TRUE(testsupport::MakeDirs(aside));
  const std::vector<std::string> complete = CompleteFolders(master_);
  ASSERT_EQ(complete.size(), 3u);
  for (const std::string& name : complete) {
    ASSERT_EQ(rename((master_ + "/" + name).c_str(), (aside + "/" + name).c_str()), 0);
  }

  InstallLock held;
  std::string error;
  ASSERT_EQ(held.TryAcquire(master_.c_str(), &error), InstallLockOutcome::kTaken) << error;
  Started waiting = Start(exe, "waiting");
  ASSERT_GT(waiting.pid, 0);
  ASSERT_TRUE(WaitForText(waiting.output,
                          "[Extractor] Waiting for process " + std::to_string(getpid()) +
                              ", which is installing into " + master_,
                          60000))
      << ReadFile(waiting.output);
  EXPECT_TRUE(LeftOvers(master_).empty()) << "a waiting start makes no temporary folder";
  for (const std::string& name : complete) {
    ASSERT_EQ(rename((aside + "/" + name).c_str(), (master_ + "/" + name).c_str()), 0);
  }
  held.Release();

  ASSERT_EQ(Wait(waiting), 0) << ReadFile(waiting.output);
  std::vector<std::string> lines = tailtest::LoggedLines(ReadFile(waiting.output));
  EXPECT_TRUE(HasLine(lines, "[Extractor] Running without extraction now")) << ReadFile(waiting.output);
  EXPECT_FALSE(HasLine(lines, "[Extractor] Extracted GU and GU Version"));
  EXPECT_EQ(CompleteFolders(master_), complete);
  EXPECT_TRUE(LeftOvers(master_).empty());
  std::string record = launchtest::WaitForFile(waiting.record, 10000);
  EXPECT_EQ(testsupport::SplitLines(record).back(), "intact") << record;
}

// A holder that never lets go is waited for only as long as the run allows; then the start gives
// up with a clear message and touches nothing. The lock is never broken.
TEST_F(InstallIntegrity, AWedgedHolderMakesTheWaitingStartGiveUpTouchingNothing) {
  WrapperDescription description = Describe("5", "8", "3");
  description.params.push_back({"install_lock_wait", "2"});
  const std::string exe = Build(description, "wrapper");
  MakeMasterWithLockFile();
  InstallLock held;
  std::string error;
  ASSERT_EQ(held.TryAcquire(master_.c_str(), &error), InstallLockOutcome::kTaken) << error;

  const std::string record = user_.home() + "/record";
  auto started = std::chrono::steady_clock::now();
  testsupport::RunResult r = Run(exe, record);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_GE(waited, std::chrono::seconds(2));
  std::vector<std::string> lines = tailtest::LoggedLines(r.out);
  EXPECT_TRUE(HasLine(lines, "[Extractor] Waiting for process " + std::to_string(getpid()) +
                                 ", which is installing into " + master_))
      << r.out;
  EXPECT_NE(r.out.find("[Extractor] Gave up waiting for another install to finish: the install "
                       "lock of " + master_ + " is still held by process " +
                       std::to_string(getpid()) + " after 2 seconds. Try again later."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(CompleteFolders(master_).empty());
  EXPECT_TRUE(LeftOvers(master_).empty());
  EXPECT_FALSE(PathExists(record));
  EXPECT_TRUE(held.held());
}

// The double-click case: one installer started three times at once on a fresh home, over and
// over. Exactly one start installs; the others wait for it (or come late and find everything in
// place) and all three launch the updater from the one whole updater folder on the one whole JRE.
TEST_F(InstallIntegrity, ThreeStartsAtOnceAllLaunchFromOneWholeInstall) {
  // Twenty rounds, as the issue asks. The 32-bit build runs every test again under qemu's
  // user-mode emulation, several times slower: it does five.
  const int rounds = sizeof(void*) == 8 ? 20 : 5;
  const std::string exe = Build(Describe("5", "8", "3"), "wrapper");
  const std::vector<std::string> expected = {"Tessarin-" + kApp + "-3-complete",
                                             "Tessarin-Tessarin-5-complete",
                                             "Tessarin-jre-8-complete"};
  int waited = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::RemoveTree(user_.home());
    ASSERT_TRUE(testsupport::MakeDirs(user_.home()));
    std::vector<Started> starts;
    for (int i = 0; i < 3; ++i) starts.push_back(Start(exe, "start" + std::to_string(i)));
    int installs = 0;
    for (const Started& s : starts) {
      ASSERT_GT(s.pid, 0);
      EXPECT_EQ(Wait(s), 0) << ReadFile(s.output);
      std::vector<std::string> lines = tailtest::LoggedLines(ReadFile(s.output));
      if (HasLine(lines, "[Extractor] Extracted GU and GU Version")) ++installs;
      for (const std::string& line : lines) {
        if (line.rfind("[Extractor] Waiting for process ", 0) == 0) ++waited;
      }
    }
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(CompleteFolders(master_), expected);
    EXPECT_EQ(LeftOvers(master_), std::vector<std::string>{});
    for (const Started& s : starts) {
      EXPECT_EQ(CheckLaunch(s.record, master_ + "/" + expected[2], master_ + "/" + expected[1]),
                "")
          << ReadFile(s.output);
    }
  }
  printf("%d rounds of 3 starts: %d starts waited for another\n", rounds, waited);
}

// A newer installer started while an upgrade is being installed waits for it and then installs
// its own versions on top; the old installer started meanwhile finds its versions current and
// launches the newest whole updater at once, without waiting.
TEST_F(InstallIntegrity, ANewerInstallerStartedDuringAnUpgradeWaitsAndInstallsOnTop) {
  // The old install runs on a JRE of another name, so that the upgrade sets up a JRE of its own:
  // its class data dump holds the upgrade (and the lock) until the test says "go". (An installed
  // JRE of the same name would be kept, and the upgrade would run through without a pause.)
  WrapperDescription old_description = Describe("5", "8", "3");
  old_description.params = {{"jre_name", "oldjre"}};
  const std::string old_exe = Build(old_description, "old");
  const std::string upgrade = Build(Describe("6", "9", "4"), "upgrade");
  const std::string newer = Build(Describe("7", "9", "5"), "newer");
  testsupport::RunResult first = Run(old_exe, user_.home() + "/first.record");
  ASSERT_EQ(first.exit_status, 0) << first.out;

  go_ = dir_ / "go";
  Started upgrading = Start(upgrade, "upgrade");
  ASSERT_TRUE(WaitForText(upgrading.output, "[Extractor] Regenerating jsa...", 60000))
      << ReadFile(upgrading.output);
  Started late_newer = Start(newer, "newer");
  Started late_old = Start(old_exe, "old");
  const std::string waiting_line = "[Extractor] Waiting for process " +
                                   std::to_string(upgrading.pid) + ", which is installing into " +
                                   master_;
  EXPECT_TRUE(WaitForText(late_newer.output, waiting_line, 60000)) << ReadFile(late_newer.output);
  EXPECT_EQ(Wait(late_old), 0) << ReadFile(late_old.output);
  ASSERT_TRUE(testsupport::WriteFile(go_, ""));
  EXPECT_EQ(Wait(upgrading), 0) << ReadFile(upgrading.output);
  EXPECT_EQ(Wait(late_newer), 0) << ReadFile(late_newer.output);

  std::vector<std::string> old_lines = tailtest::LoggedLines(ReadFile(late_old.output));
  EXPECT_TRUE(HasLine(old_lines, "[Extractor] Running without extraction now"));
  EXPECT_EQ(ReadFile(late_old.output).find("Waiting for process"), std::string::npos);
  EXPECT_EQ(CompleteFolders(master_),
            (std::vector<std::string>{
                "Tessarin-" + kApp + "-3-complete", "Tessarin-" + kApp + "-4-complete",
                "Tessarin-" + kApp + "-5-complete", "Tessarin-Tessarin-5-complete",
                "Tessarin-Tessarin-6-complete", "Tessarin-Tessarin-7-complete",
                "Tessarin-jre-9-complete", "Tessarin-oldjre-8-complete"}));
  EXPECT_EQ(LeftOvers(master_), std::vector<std::string>{});
  const std::string old_jre = master_ + "/Tessarin-oldjre-8-complete";
  const std::string jre = master_ + "/Tessarin-jre-9-complete";
  // The upgrade had placed its updater before its JRE: the old installer launches that newest one.
  EXPECT_EQ(CheckLaunch(late_old.record, old_jre, master_ + "/Tessarin-Tessarin-6-complete"), "");
  EXPECT_EQ(CheckLaunch(upgrading.record, jre, master_ + "/Tessarin-Tessarin-6-complete"), "");
  EXPECT_EQ(CheckLaunch(late_newer.record, jre, master_ + "/Tessarin-Tessarin-7-complete"), "");
}

// A start killed while it holds the lock (in the middle of its JRE set-up) lets it go by dying:
// the two starts waiting behind it go on, one installs, and both launch from whole folders.
TEST_F(InstallIntegrity, AStartKilledWhileItHoldsTheLockLetsTheOthersFinish) {
  const std::string exe = Build(Describe("5", "8", "3"), "wrapper");
  // The folders of an undisturbed install, for comparison.
  testsupport::RunResult clean = Run(exe, user_.home() + "/clean.record");
  ASSERT_EQ(clean.exit_status, 0) << clean.out;
  const faulttest::FolderHashes whole = faulttest::CompleteFolderHashes(master_);
  ASSERT_EQ(whole.size(), 3u);
  testsupport::RemoveTree(user_.home() + "/.Tessarin");

  go_ = dir_ / "go";
  Started killed = Start(exe, "killed");
  ASSERT_TRUE(WaitForText(killed.output, "[Extractor] Regenerating jsa...", 60000))
      << ReadFile(killed.output);
  Started second = Start(exe, "second");
  Started third = Start(exe, "third");
  const std::string waiting_line = "[Extractor] Waiting for process " + std::to_string(killed.pid);
  ASSERT_TRUE(WaitForText(second.output, waiting_line, 60000)) << ReadFile(second.output);
  ASSERT_TRUE(WaitForText(third.output, waiting_line, 60000)) << ReadFile(third.output);
  ASSERT_TRUE(testsupport::WriteFile(go_, ""));  // the others' dumps must not wait
  kill(-killed.pid, SIGKILL);
  EXPECT_EQ(Wait(killed), -1);
  EXPECT_EQ(Wait(second), 0) << ReadFile(second.output);
  EXPECT_EQ(Wait(third), 0) << ReadFile(third.output);

  EXPECT_EQ(faulttest::CompleteFolderHashes(master_), whole);
  // The killed start's unfinished JRE folder went with the next start that took the lock: its
  // maker held that lock, so it could only be a leftover.
  EXPECT_EQ(LeftOvers(master_), std::vector<std::string>());
  EXPECT_NE((ReadFile(second.output) + ReadFile(third.output)).find("left behind by a run that was "
                                                                    "interrupted"),
            std::string::npos);
  const std::string jre = master_ + "/Tessarin-jre-8-complete";
  const std::string gu = master_ + "/Tessarin-Tessarin-5-complete";
  EXPECT_EQ(CheckLaunch(second.record, jre, gu), "");
  EXPECT_EQ(CheckLaunch(third.record, jre, gu), "");
}

// A tail cut before any entry the run reads: status 1, the entry named, nothing installed, no
// folder left, the previous install as it was. The table covers every entry of an offline
// installer, the JRE entry both with an installed JRE (passed over) and without one (unpacked),
// and a cut inside an entry's data.
TEST_F(InstallIntegrity, TailsThatEndEarlyInstallNothingAndNameTheMissingEntry) {
  testsupport::RunResult previous = Run(Build(Describe("4", "7", "2"), "previous"),
                                        user_.home() + "/previous.record");
  ASSERT_EQ(previous.exit_status, 0) << previous.out;
  const faulttest::FolderHashes with_jre = faulttest::CompleteFolderHashes(master_);
  ASSERT_EQ(with_jre.size(), 3u);
  const std::string saved_jre = user_.home() + "/saved-jre";
  const std::string installed_jre = master_ + "/Tessarin-jre-7-complete";

  WrapperDescription description = Describe("5", "8", "3");
  testsupport::TempDir work;
  StaticFieldValues fields;
  std::vector<TailEntry> entries;
  std::string error;
  ASSERT_TRUE(PrepareWrapper(description, work.path(), &fields, &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 7u);
  const std::string full = dir_ / "full";
  ASSERT_TRUE(WriteWrappedExecutable(testsupport::LauncherPath(), fields, entries,
                                     description.params, full, &error))
      << error;

  struct Case {
    const char* entry;    // the entry named as missing
    size_t kept;          // entries left in the tail
    bool jre_installed;   // the previous install still has its JRE
    bool cut_inside;      // cut in the middle of the kept entry's data instead
  };
  const Case cases[] = {
      {"splash image", 0, true, false},
      {"certificate store", 1, true, false},
      {"updater archive", 2, true, false},
      {"updater version file", 3, true, false},
      {"JRE archive", 4, true, false},
      {"JRE archive", 4, false, false},
      {"application archive", 5, true, false},
      {"application archive", 5, false, false},
      {"application version file", 6, true, false},
      {"application archive", 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.jre_installed ? "" : ", no JRE installed") +
                 (c.cut_inside ? ", cut inside" : ""));
    if (c.jre_installed && !PathExists(installed_jre)) {
      ASSERT_EQ(rename(saved_jre.c_str(), installed_jre.c_str()), 0);
    } else if (!c.jre_installed && PathExists(installed_jre)) {
      ASSERT_EQ(rename(installed_jre.c_str(), saved_jre.c_str()), 0);
    }
    const faulttest::FolderHashes before = faulttest::CompleteFolderHashes(master_);
    const std::string exe = dir_ / "cut";
    if (c.cut_inside) {
      // The whole executable with the bytes from the middle of the entry's data up to the Params
      // block taken out: the entry claims more data than the tail holds.
      const std::string bytes = ReadFile(full);
      const std::string header = EncodeTailEntry(entries[c.kept]);
      size_t at = bytes.find(header);
      ASSERT_NE(at, std::string::npos);
      struct stat st;
      ASSERT_EQ(stat(entries[c.kept].data_file.c_str(), &st), 0);
      const size_t cut = at + header.size() + static_cast<size_t>(st.st_size) / 2;
      const size_t params = bytes.size() - kParamsBlockSize;
      ASSERT_TRUE(testsupport::WriteFile(exe, bytes.substr(0, cut) + bytes.substr(params), 0755));
    } else {
      std::vector<TailEntry> kept(entries.begin(), entries.begin() + c.kept);
      ASSERT_TRUE(WriteWrappedExecutable(testsupport::LauncherPath(), fields, kept,
                                         description.params, exe, &error))
          << error;
    }
    const std::string record = user_.home() + "/cut.record";
    testsupport::RunResult r = Run(exe, record);
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_NE(r.out.find("[Extractor] The installer is incomplete or damaged: its tail ends before "
                         "its " + std::string(c.entry) + " entry."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(faulttest::CompleteFolderHashes(master_), before);
    EXPECT_EQ(LeftOvers(master_), std::vector<std::string>{});
    EXPECT_FALSE(PathExists(record));
  }
}

// A whole JRE entry that holds no JRE (no bin/java) is never moved onto a "-complete" name: the
// run ends with status 1, its temporary folder goes, and the updater placed before it stands.
TEST_F(InstallIntegrity, AJreEntryWithoutJavaIsNeverPlaced) {
  const std::string no_java = dir_ / "no-java";
  ASSERT_TRUE(testsupport::MakeDirs(no_java + "/lib"));
  ASSERT_TRUE(testsupport::WriteFile(no_java + "/lib/modules", "module image"));
  WrapperDescription description = Describe("5", "8", "3");
  description.jre_folder = no_java;
  testsupport::RunResult r = Run(Build(description, "wrapper"), user_.home() + "/run.record");
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_NE(r.out.find("[Extractor] The new JRE holds no bin/java and class library; not "
                       "installing it: " + master_ + "/TessarinTemp-"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CompleteFolders(master_), std::vector<std::string>{"Tessarin-Tessarin-5-complete"});
  EXPECT_EQ(LeftOvers(master_), std::vector<std::string>{});
  EXPECT_FALSE(PathExists(user_.home() + "/run.record"));
}

}  // namespace
