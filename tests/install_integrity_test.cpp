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

// The stand-in java: answers the class data dump like the shared stand-in, and otherwise records
// its command line followed by "intact" when its JRE holds its class library and every absolute
// path it was given (class path entries one by one) exists at that moment, else "broken".
const char kCheckingJava[] =
    "#!/bin/sh\n"
    "jre=$(dirname \"$0\")/..\n"
    "if [ \"$1\" = \"-Xshare:dump\" ]; then\n"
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

}  // namespace
