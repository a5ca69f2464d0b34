// SIGKILL at repeatable random moments during a first install, an update by the native updater
// and the pruning that follows an update: whatever moment the kill hits, the next start runs an
// intact version, and after one more updater run no temporary ("TessarinTemp-…") or trash
// ("TessarinTrash_…") folder is left. The kills are cheap: a small offline installer and small
// versions on nginx, as the install's throwaway user.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_fixtures.h"
#include "support/native_updater_fixture.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunResult;
using updatertest::Contains;
using updatertest::kApp;

constexpr uint32_t kSeed = 26;
constexpr int kRounds = 20;

class KillLoop : public updatertest::NativeUpdater {
 protected:
  // Starts argv as the user and kills its process group after delay_ms (or once its output holds
  // wait_for, then after delay_ms). True when the kill interrupted it.
  bool RunAndKill(const std::vector<std::string>& argv, int delay_ms,
                  const std::string& wait_for = "") {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    const std::string output = dir_ / "killed.out";
    testsupport::RunOptions options = UserOptions();
    options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
    pid_t pid = offlinetest::StartProcess(argv, options, output);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return false;
    if (!wait_for.empty()) {
      testsupport::WaitUntil([&] { return Contains(ReadFile(output), wait_for); }, 60);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  // How long a run takes undisturbed, the upper bound of the kill moments.
  template <typename Run>
  static int MillisecondsOf(Run run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  }

  // After a kill: the next start launches from whole folders (each "-complete" folder of the
  // application holds the version it is named for), and the updater run after it leaves no
  // temporary or trash folder.
  void ExpectRecovery() {
    const std::string properties = Start(exe_);
    ASSERT_FALSE(properties.empty());
    for (const std::string& name : updatertest::VersionNames(master_)) {
      const std::string head = "Tessarin-" + kApp + "-";
      if (name.rfind(head, 0) != 0 || name == head + "1-complete") continue;
      const std::string version = name.substr(head.size(), name.size() - head.size() - 9);
      EXPECT_EQ(ReadFile(master_ + "/" + name + "/version.txt"), version) << name;
    }
    RunResult r = Update(properties);
    EXPECT_FALSE(r.timed_out) << r.out;
    for (const std::string& name : offlinetest::ListNames(master_)) {
      EXPECT_NE(name.rfind("TessarinTemp-", 0), 0u) << name << "\n" << LastLog();
      EXPECT_NE(name.rfind("TessarinTrash_", 0), 0u) << name << "\n" << LastLog();
    }
  }

  // Publishes application version n with `files` extra files (for a removal that takes a while).
  void PublishApp(int n, int files = 0) {
    const std::string folder = dir_ / ("app-" + std::to_string(n));
    ASSERT_TRUE(updatertest::MakeAppVersion(folder, std::to_string(n)));
    for (int i = 0; i < files; ++i) {
      ASSERT_TRUE(testsupport::WriteFile(folder + "/data/f" + std::to_string(i), "x"));
    }
    Publish(kApp, std::to_string(n), folder);
  }
};

TEST_F(KillLoop, FirstInstall) {
  StartNginx();
  Install("0");  // builds exe_ and measures nothing: the first install of the fixture
  testsupport::RemoveTree(user_.home() + "/.Tessarin");
  const int install_ms = MillisecondsOf([&] { Start(exe_); });
  const faulttest::FolderHashes whole = faulttest::CompleteFolderHashes(master_);
  int interrupted = 0;
  for (int delay_ms : faulttest::KillPoints(kSeed, faulttest::KillPointCount(kRounds), install_ms)) {
    SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms of " + std::to_string(install_ms));
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    if (RunAndKill({exe_, "-s"}, delay_ms)) ++interrupted;
    ExpectRecovery();
    EXPECT_EQ(faulttest::CompleteFolderHashes(master_), whole);
    if (HasFailure()) return;
  }
  EXPECT_GT(interrupted, 0);
}

TEST_F(KillLoop, Update) {
  StartNginx();
  const std::string properties = Install("0");
  const std::string updater = Folder("Tessarin", "5") + "/tessarin-updater";
  PublishApp(2);
  const int update_ms = MillisecondsOf([&] { Update(properties); });
  int interrupted = 0;
  int version = 3;
  for (int delay_ms : faulttest::KillPoints(kSeed, faulttest::KillPointCount(kRounds), update_ms)) {
    SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms of " + std::to_string(update_ms));
    PublishApp(version++);
    if (RunAndKill({updater, properties}, delay_ms)) ++interrupted;
    ExpectRecovery();
    if (HasFailure()) return;
  }
  EXPECT_GT(interrupted, 0);
}

// Killed after the new version is in place, while the old ones are pruned: each old version holds
// many files, so that the kill often falls inside its removal.
TEST_F(KillLoop, Pruning) {
  StartNginx();
  const std::string properties = Install("0");
  const std::string updater = Folder("Tessarin", "5") + "/tessarin-updater";
  int version = 2;
  int interrupted = 0;
  for (int delay_ms : faulttest::KillPoints(kSeed, faulttest::KillPointCount(kRounds), 40)) {
    SCOPED_TRACE("kill " + std::to_string(delay_ms) + " ms into the pruning");
    // Every version installed so far started well: all but the newest may go.
    std::string marks;
    for (int n = 1; n <= version; ++n) {
      marks += "good " + std::to_string(n) + " 1765843200000 started\n";
    }
    ASSERT_TRUE(testsupport::WriteFile(master_ + "/TSApps/AppVersionMarks", marks));
    PublishApp(version, 1500);
    if (RunAndKill({updater, properties}, delay_ms,
                   "[Updater] Installed " + Folder(kApp, std::to_string(version)))) {
      ++interrupted;
    }
    ExpectRecovery();
    // Whatever the kill interrupted, only the newest version and the last good one are left.
    EXPECT_LE(updatertest::VersionNames(master_).size(), 4u);  // updater, JRE, two versions
    ++version;
    if (HasFailure()) return;
  }
  EXPECT_GT(interrupted, 0);
}

}  // namespace
