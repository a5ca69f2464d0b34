// Fault injection end to end: installs that are killed at repeatable random points, run out of
// disk space, meet a download server that stalls, drops or sends garbage, or find their folders
// unwritable. After every fault the previous install must be whole (content hashes of every
// "-complete" folder), no half-filled "-complete" folder may exist, and the next clean run must
// succeed. Each test prints "[FaultTally] faults injected / survived: N / M".
// TESSARIN_FAULT_KILLS=<n> sets the number of kill points for a longer run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/fault_fixtures.h"
#include "support/http_server.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using faulttest::CheckAfterFault;
using faulttest::CompleteFolderHashes;
using faulttest::CountFault;
using faulttest::FolderHashes;
using testsupport::HttpFault;
using testsupport::PathExists;
using testsupport::ReadFile;

const std::string kApp = "Fault App";
constexpr uint32_t kKillSeed = 11;

class FaultInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-fault");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    tessarin_ = user_.home() + "/.Tessarin";
    master_ = tessarin_ + "/Tessarin-" + kApp;
    record_ = user_.home() + "/launched";
  }

  std::string Build(const WrapperDescription& description, const std::string& name) {
    std::string exe = dir_ / name;
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  testsupport::RunOptions UserOptions() {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                         "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    options.timeout_seconds = 400;
    return options;
  }

  // chown false runs without first handing the home tree to the user, which would undo a fault
  // made of a folder's owner.
  testsupport::RunResult Run(const std::vector<std::string>& argv, bool chown = true) {
    if (chown) testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                         "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    options.timeout_seconds = 400;
    return testsupport::RunProcess(argv, options);
  }

  // Copies the whole ".Tessarin" folder aside, or back (replacing what is there).
  void SaveInstall(const std::string& copy) {
    testsupport::RemoveTree(copy);
    ASSERT_EQ(testsupport::RunProcess({"/bin/cp", "-a", tessarin_, copy}).exit_status, 0);
  }
  void RestoreInstall(const std::string& copy) {
    testsupport::RemoveTree(tessarin_);
    ASSERT_EQ(testsupport::RunProcess({"/bin/cp", "-a", copy, tessarin_}).exit_status, 0);
  }

  // Installs previous from nothing and saves it (before_ holds its hashes); then upgrades with
  // upgrade_exe once without a fault, which gives the reference hashes of a whole install and the
  // duration of the run that the faults interrupt; then puts the previous install back.
  void PrepareUpgrade(const std::string& previous_exe, const std::string& upgrade_exe) {
    testsupport::RemoveTree(tessarin_);
    testsupport::RunResult first = Run({previous_exe, "-s"});
    ASSERT_EQ(first.exit_status, 0) << first.out;
    before_ = CompleteFolderHashes(master_);
    ASSERT_FALSE(before_.empty());
    SaveInstall(dir_ / "previous");
    auto started = std::chrono::steady_clock::now();
    testsupport::RunResult upgrade = Run({upgrade_exe, "-s"});
    upgrade_ms_ = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    ASSERT_EQ(upgrade.exit_status, 0) << upgrade.out;
    reference_ = CompleteFolderHashes(master_);
    RestoreInstall(dir_ / "previous");
  }

  // After a fault: the previous install whole and nothing half-filled; then a clean run of exe
  // succeeds and leaves the reference install. Counts the fault; true when it was survived.
  bool CheckFaultThenCleanRun(const std::string& what, const std::string& exe,
                              const std::function<void()>& clear_fault = nullptr) {
    std::string problems = CheckAfterFault(before_, reference_, master_);
    EXPECT_EQ(problems, "") << what;
    if (clear_fault) clear_fault();
    testsupport::RunResult clean = Run({exe, "-s"});
    EXPECT_EQ(clean.exit_status, 0) << what << "\n" << clean.out;
    FolderHashes after = CompleteFolderHashes(master_);
    std::string missing;
    for (const auto& [name, hash] : reference_) {
      auto it = after.find(name);
      if (it == after.end() || it->second != hash) missing += name + " ";
    }
    EXPECT_EQ(missing, "") << what << ": not whole after the clean run";
    bool survived = problems.empty() && clean.exit_status == 0 && missing.empty();
    CountFault(survived);
    return survived;
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string tessarin_;
  std::string master_;
  std::string record_;
  FolderHashes before_;
  FolderHashes reference_;
  int upgrade_ms_ = 0;
};

testsupport::TempDir* FaultInstall::suite_ = nullptr;
offlinetest::Payload FaultInstall::payload_;

TEST_F(FaultInstall, KilledAtRepeatableRandomPointsKeepsThePreviousInstallWhole) {
  // The upgrade brings a new updater and a new application, the JRE stays. The application
  // carries 8 MB of incompressible bytes, so that unpacking it takes most of the run and many
  // points fall inside it.
  std::string big_app = dir_ / "big-app";
  ASSERT_TRUE(offlinetest::MakeAppFolder(big_app));
  std::mt19937 generator(kKillSeed);
  std::string noise(8u << 20, '\0');
  for (char& c : noise) c = static_cast<char>(generator());
  ASSERT_TRUE(testsupport::WriteFile(big_app + "/noise.dat", noise));
  std::string previous = Build(offlinetest::Describe(payload_, kApp, "5", "8", "3"), "previous");
  WrapperDescription upgrade_description = offlinetest::Describe(payload_, kApp, "6", "8", "4");
  upgrade_description.app_folder = big_app;
  upgrade_description.lzma_preset = 0;
  std::string upgrade = Build(upgrade_description, "upgrade");
  PrepareUpgrade(previous, upgrade);
  ASSERT_GT(upgrade_ms_, 0);

  // The points spread over the whole run, start-up and launch included.
  std::vector<int> points =
      faulttest::KillPoints(kKillSeed, faulttest::KillPointCount(5), upgrade_ms_ + 50);
  int interrupted = 0;
  for (int delay_ms : points) {
    SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms");
    RestoreInstall(dir_ / "previous");
    pid_t pid = offlinetest::StartProcess({upgrade, "-s"}, UserOptions(), dir_ / "killed.out");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run that was already over when the signal came was not interrupted: no fault.
    if (!WIFSIGNALED(status)) {
      printf("kill after %d ms of %d: the run had ended\n", delay_ms, upgrade_ms_);
      continue;
    }
    ++interrupted;
    printf("kill after %d ms of %d: interrupted\n", delay_ms, upgrade_ms_);
    CheckFaultThenCleanRun("kill after " + std::to_string(delay_ms) + " ms", upgrade);
  }
  EXPECT_GT(interrupted, 0);
}

TEST_F(FaultInstall, DiskFillingUpDuringExtractionKeepsThePreviousInstallWhole) {
  // An application large enough to fill the small file system while it is being unpacked.
  constexpr size_t kBigBytes = 4u << 20;
  std::string big_app = dir_ / "big-app";
  ASSERT_TRUE(offlinetest::MakeAppFolder(big_app));
  ASSERT_TRUE(testsupport::WriteFile(big_app + "/big.dat", std::string(kBigBytes, 'b')));
  std::string previous = Build(offlinetest::Describe(payload_, kApp, "5", "8", "3"), "previous");
  WrapperDescription upgrade_description = offlinetest::Describe(payload_, kApp, "6", "8", "4");
  upgrade_description.app_folder = big_app;
  std::string upgrade = Build(upgrade_description, "upgrade");
  PrepareUpgrade(previous, upgrade);

  // The previous install on a file system with 1 MB to spare.
  uint64_t used = faulttest::TreeBytes(tessarin_);
  testsupport::RemoveTree(tessarin_);
  ASSERT_TRUE(testsupport::MakeDirs(tessarin_));
  faulttest::TmpfsMount small(tessarin_, used + (1u << 20));
  testsupport::RunResult full;
  if (small.ok()) {
    printf("disk full: a tmpfs of %llu bytes\n", static_cast<unsigned long long>(used + (1u << 20)));
    ASSERT_EQ(testsupport::RunProcess({"/bin/sh", "-c", "cp -a '" + (dir_ / "previous") + "'/. '" +
                                                       tessarin_ + "'/"})
                  .exit_status,
              0);
    full = Run({upgrade, "-s"});
    EXPECT_EQ(full.exit_status, 1) << full.out;
    EXPECT_NE(full.out.find("No space left on device"), std::string::npos) << full.out;
    CheckFaultThenCleanRun("disk full", upgrade, [&] { ASSERT_TRUE(small.Resize(256u << 20)); });
  } else {
    // No mounting here: a file-size limit stops the first file that grows past 1 MB instead.
    printf("disk full: no mounting allowed, a file-size limit instead\n");
    RestoreInstall(dir_ / "previous");
    full = Run({"/usr/bin/prlimit", "--fsize=1048576", "--", upgrade, "-s"});
    EXPECT_NE(full.exit_status, 0) << full.out;
    CheckFaultThenCleanRun("file-size limit", upgrade);
  }
}

TEST_F(FaultInstall, UnwritableMasterFolderKeepsThePreviousInstallWhole) {
  std::string previous = Build(offlinetest::Describe(payload_, kApp, "5", "8", "3"), "previous");
  std::string upgrade = Build(offlinetest::Describe(payload_, kApp, "6", "8", "4"), "upgrade");
  PrepareUpgrade(previous, upgrade);
  testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
  ASSERT_EQ(chown(master_.c_str(), 0, 0), 0);
  // Run without handing the tree back to the user, which would undo the fault.
  testsupport::RunResult r = Run({upgrade, "-s"}, false);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  CheckFaultThenCleanRun("unwritable master folder", upgrade);
}

TEST_F(FaultInstall, DamagedFolderThatCannotBeCreatedStillReplacesTheBrokenJre) {
  std::string exe = Build(offlinetest::Describe(payload_, kApp, "5", "8", "3"), "wrapper");
  PrepareUpgrade(exe, exe);
  // The JRE breaks, and a file stands where the "Damaged" folder would be made.
  const std::string jre = launchtest::VersionFolder(master_, "jre", "8");
  ASSERT_EQ(unlink((jre + "/bin/java").c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFile(master_ + "/Damaged", "not a folder"));
  before_.erase("Tessarin-jre-8-complete");  // broken on purpose: it must come back whole
  testsupport::RunResult r = Run({exe, "-s"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  CheckFaultThenCleanRun("Damaged cannot be created", exe);
  EXPECT_EQ(ReadFile(master_ + "/Damaged"), "not a folder");
}

// The launch properties file cannot be written: the run ends with status 99, and the user is
// told why on standard error (and in the failure window, were a display there), like any failed
// run.
TEST_F(FaultInstall, LaunchPropertiesThatCannotBeWrittenEndWithStatus99AndTheReason) {
  std::string exe = Build(offlinetest::Describe(payload_, kApp, "5", "8", "3"), "wrapper");
  PrepareUpgrade(exe, exe);
  const std::string unrestricted = launchtest::VersionFolder(master_, "Tessarin", "5") +
                                   "/unrestricted";
  struct Case {
    const char* fault;
    const char* reason;  // what standard error must say
  };
  const Case cases[] = {
      {"folder of another owner", "could not be written to "},
      {"full disk", "The disk is full: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    std::unique_ptr<faulttest::TmpfsMount> full;
    if (std::string(c.fault) == "full disk") {
      // One page, taken up by a file: the launch properties find no room.
      full = std::make_unique<faulttest::TmpfsMount>(unrestricted, 4096);
      if (!full->ok()) {
        printf("full disk: no mounting allowed here; case skipped\n");
        continue;
      }
      ASSERT_EQ(chmod(unrestricted.c_str(), 01777), 0);
      testsupport::WriteFile(unrestricted + "/filler", std::string(64 * 1024, 'f'));
    } else {
      ASSERT_EQ(chown(unrestricted.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(unrestricted.c_str(), 0755), 0);
    }
    testsupport::RunResult r = Run({exe, "-s"}, false);
    EXPECT_EQ(r.exit_status, 99) << r.out;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    full.reset();
    CheckFaultThenCleanRun(c.fault, exe);
  }
}

// The online wrapper downloads its JRE; the previous install is its updater alone.
TEST_F(FaultInstall, DownloadServerThatStallsDropsOrSendsGarbageKeepsTheInstallWhole) {
  ASSERT_TRUE(onlinetest::MakeDownloadJre(dir_ / "download-jre", 512 * 1024));
  const std::string root = dir_ / "server";
  ASSERT_TRUE(testsupport::MakeDirs(root));
  std::string error;
  ASSERT_TRUE(onlinetest::WriteServerArchive(root, "jre", "8", dir_ / "download-jre",
                                             testsupport::TestSigningKey(), &error))
      << error;
  ASSERT_TRUE(onlinetest::WriteServerVersionFile(root, "jre", "8\n"));
  testsupport::HttpServer server(root);
  ASSERT_TRUE(server.ok());
  WrapperDescription description = offlinetest::Describe(payload_, kApp, "5", "", "");
  description.fields.update_url = server.url();
  description.fields.skip_system_jre = "1";
  std::string exe = Build(description, "online");

  // Reference: the whole install; previous: the same without its JRE.
  testsupport::RemoveTree(tessarin_);
  testsupport::RunResult whole = Run({exe, "-s"});
  ASSERT_EQ(whole.exit_status, 0) << whole.out;
  reference_ = CompleteFolderHashes(master_);
  testsupport::RemoveTree(launchtest::VersionFolder(master_, "jre", "8"));
  before_ = CompleteFolderHashes(master_);
  SaveInstall(dir_ / "previous");

  const std::string archive = onlinetest::ServerArchiveFile("jre", "8");
  struct Case {
    const char* name;
    HttpFault::Kind kind;
    size_t bytes;
    int times;
  } cases[] = {
      {"dropped on every attempt", HttpFault::kDropAfterBytes, 64 * 1024, -1},
      {"garbage instead of HTTP", HttpFault::kGarbage, 0, -1},
      {"stalls once, then answers", HttpFault::kStallAfterBytes, 32 * 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreInstall(dir_ / "previous");
    testsupport::HttpServer faulty(root);
    ASSERT_TRUE(faulty.ok());
    HttpFault fault;
    fault.kind = c.kind;
    fault.path_contains = archive;
    fault.bytes = c.bytes;
    fault.times = c.times;
    faulty.AddFault(fault);
    // The wrapper's update URL names the first server's port: point it at this one.
    WrapperDescription faulty_description = description;
    faulty_description.fields.update_url = faulty.url();
    std::string faulty_exe = Build(faulty_description, "online-faulty");
    testsupport::RunResult r = Run({faulty_exe, "-s"});
    if (c.times == -1) {
      EXPECT_EQ(r.exit_status, 1) << r.out;
    }
    // A stall that ends in a whole JRE counts the same as a refused one: nothing half-filled.
    CheckFaultThenCleanRun(c.name, exe);
  }
}

}  // namespace
