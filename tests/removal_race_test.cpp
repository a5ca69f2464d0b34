// Root removing folders that ordinary users may write into, end to end. An install for all users
// gives every version folder an "unrestricted" folder of mode 1777; a hostile user owns folders
// there and, while root deletes them (uninstall, repair, reinstall, the native updater's pruning),
// keeps swapping one of them for a symbolic link to a root-owned folder elsewhere on the same
// file system. Root must never delete anything behind the link. Also the local attacks that need
// no race: links, a FIFO and folders planted where root removes or creates files, and the odd
// master folders an uninstall or reinstall may meet (a link, a file), each harmless or refused.
// Runs as root, with /opt replaced for this test process alone by a folder of its own (the test
// binary lives in a private mount namespace).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/launch_fixtures.h"
#include "support/nginx_server.h"
#include "support/offline_fixtures.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "wrapper_builder.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunResult;

const std::string kApp = "RaceApp";
constexpr char kSilent[] = "-quiet";
constexpr char kRepair[] = "-repair";
constexpr char kReinstall[] = "-reinstall";
constexpr char kUninstall[] = "--tessarin-uninstall";
constexpr int kRounds = 10;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A root-owned folder with files and a sub-folder, beside the private /opt on its file system.
void MakeVictim(const std::string& victim) {
  ASSERT_TRUE(testsupport::MakeDirs(victim + "/sub"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(testsupport::WriteFile(victim + "/file" + std::to_string(i), "root's"));
  }
  ASSERT_TRUE(testsupport::WriteFile(victim + "/sub/inner0", "root's"));
}

void ExpectVictimIntact(const std::string& victim) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ReadFile(victim + "/file" + std::to_string(i)), "root's") << i;
  }
  EXPECT_EQ(ReadFile(victim + "/sub/inner0"), "root's");
}

// The hostile user's process: for each target (a folder path under an "unrestricted" folder) it
// makes the folder with many files, keeps a descriptor of the folder that holds it (so that it
// follows the folder when root renames it to a trash name), and then, over and over, moves the
// target aside, puts a link to the victim in its place and moves it back. It runs until stopped.
class Attacker {
 public:
  Attacker(const testsupport::ThrowawayUser& user, const std::vector<std::string>& targets,
           const std::string& victim) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
        _exit(2);
      }
      std::vector<int> parents;
      for (const std::string& target : targets) {
        const std::string parent = target.substr(0, target.rfind('/'));
        mkdir(parent.c_str(), 0755);
        int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) _exit(3);
        Fill(fd);
        parents.push_back(fd);
      }
      if (write(ready[1], "r", 1) != 1) _exit(4);
      for (;;) {
        for (int fd : parents) Swap(fd, victim);
      }
    }
    close(ready[1]);
    char byte;
    ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Attacker() { Stop(); }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  bool ready() const { return ready_; }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // parent/b with many files and a sub-folder, so that root spends a while inside it, named like
  // the victim's entries: a removal that follows the link finds them there.
  static void Fill(int parent) {
    if (mkdirat(parent, "b", 0755) != 0 || mkdirat(parent, "b/sub", 0755) != 0) return;
    for (int i = 0; i < 300; ++i) {
      for (const std::string& name :
           {"b/file" + std::to_string(i), "b/sub/inner" + std::to_string(i)}) {
        int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) close(fd);
      }
    }
  }

  static void Swap(int parent, const std::string& victim) {
    if (renameat(parent, "b", parent, "away") != 0) {
      if (errno == ENOENT) Fill(parent);  // removed by root: made again while the folder lives
      return;
    }
    symlinkat(victim.c_str(), parent, "b");
    sched_yield();  // a moment for root's walk to meet the link
    unlinkat(parent, "b", 0);
    renameat(parent, "away", parent, "b");
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

class RemovalRace : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-race-suite");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    ASSERT_TRUE(updatertest::AddNativeUpdater(payload_.updater, false));
    ASSERT_TRUE(updatertest::MakeAppVersion(*suite_ / "app-2", "2"));
    ASSERT_TRUE(offlinetest::MakeStandInJre(*suite_ / "jre-2"));
    ASSERT_TRUE(testsupport::WriteFile(*suite_ / "jre-2/version.txt", "2"));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    if (geteuid() != 0 || !testsupport::SystemDataFoldersArePrivate()) {
      GTEST_SKIP() << "needs root in the test binary's private mount namespace";
    }
    ASSERT_TRUE(user_.ok());
    // /opt is this process's own (children inherit the mount); the victim shares its file system.
    ASSERT_TRUE(testsupport::MakeDirs(dir_ / "opt"));
    ASSERT_EQ(mount((dir_ / "opt").c_str(), "/opt", nullptr, MS_BIND, nullptr), 0);
    mounted_ = true;
    master_ = "/opt/Tessarin-" + kApp;
    victim_ = dir_ / "victim";
    MakeVictim(victim_);
    server_root_ = dir_ / "server";
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
    nginx_ = std::make_unique<testsupport::NginxServer>(server_root_);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
    std::string error;
    ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, "Tessarin", "5", &error)) << error;
    ASSERT_TRUE(updatertest::PublishMetadataOnly(server_root_, "jre", "1", &error)) << error;
    WrapperDescription d = offlinetest::Describe(payload_, kApp, "5", "1", "1");
    d.fields.install_type = "perm_all";
    d.fields.update_url = nginx_->url();
    d.fields.silent_parameter = kSilent;
    d.fields.repair_parameter = kRepair;
    d.fields.reinstall_parameter = kReinstall;
    d.params.push_back({"update_check_interval", "0"});
    exe_ = dir_ / "wrapper";
    ASSERT_TRUE(BuildWrappedExecutable(d, exe_, &error)) << error;
  }

  void TearDown() override {
    if (mounted_) umount2("/opt", MNT_DETACH);
  }

  testsupport::RunOptions AsRoot() const {
    testsupport::RunOptions options;
    options.unset_env = {"DISPLAY", "XDG_DATA_HOME"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + (dir_ / "record"));
    options.drain_seconds = 0;
    return options;
  }

  // Runs the wrapped executable as root ("-s": no elevation) with extra arguments.
  RunResult Launcher(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {exe_, "-s"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::RunProcess(argv, AsRoot());
  }

  // A fresh install of version 1 of everything; the launch properties file of its start.
  std::string Install() {
    if (PathExists(master_)) Launcher({kUninstall, kSilent});
    unlink((dir_ / "record").c_str());
    RunResult r = Launcher({});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    return updatertest::LaunchPropertiesPath(launchtest::WaitForFile(dir_ / "record"),
                                             "com.example.Updater");
  }

  std::string Folder(const std::string& component, const std::string& version) const {
    return launchtest::VersionFolder(master_, component, version);
  }

  // The user's folders in the unrestricted folders of the given version folders.
  std::vector<std::string> Targets(const std::vector<std::string>& folders) const {
    std::vector<std::string> targets;
    for (const std::string& folder : folders) targets.push_back(folder + "/unrestricted/a/b");
    return targets;
  }

  // Starts the attacker once its targets are in place.
  std::unique_ptr<Attacker> Attack(const std::vector<std::string>& targets) {
    auto attacker = std::make_unique<Attacker>(user_, targets, victim_);
    EXPECT_TRUE(attacker->ready());
    return attacker;
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_{"tessarin-race"};
  testsupport::ThrowawayUser user_;
  bool mounted_ = false;
  std::string master_;
  std::string victim_;
  std::string server_root_;
  std::string exe_;
  std::unique_ptr<testsupport::NginxServer> nginx_;
};

testsupport::TempDir* RemovalRace::suite_ = nullptr;
offlinetest::Payload RemovalRace::payload_;

// Uninstall, repair and reinstall each remove every version folder while the user swaps.
TEST_F(RemovalRace, UninstallRepairAndReinstallNeverDeleteBehindALink) {
  struct Operation {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::vector<Operation> operations = {{"uninstall", {kUninstall, kSilent}},
                                             {"repair", {kRepair}},
                                             {"reinstall", {kReinstall}}};
  for (int round = 0; round < kRounds; ++round) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + " round " + std::to_string(round));
      Install();
      ASSERT_TRUE(PathExists(Folder(kApp, "1") + "/unrestricted"));
      std::unique_ptr<Attacker> attacker =
          Attack(Targets({Folder(kApp, "1"), Folder("jre", "1"), Folder("Tessarin", "5")}));
      RunResult r = Launcher(operation.arguments);
      attacker->Stop();
      // Whatever the user kept from going, the run ended by itself and root's folder is whole.
      EXPECT_FALSE(r.timed_out) << r.out;
      EXPECT_GE(r.exit_status, 0) << r.out;
      ExpectVictimIntact(victim_);
      if (HasFailure()) return;
    }
  }
  // Without the user at work the uninstall leaves nothing.
  RunResult r = Launcher({kUninstall, kSilent});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_FALSE(PathExists(master_));
}

// The native updater, started by an administrator, prunes version 1 of the application and of
// the JRE after installing version 2 of each.
TEST_F(RemovalRace, PruningNeverDeletesBehindALink) {
  std::string error;
  ASSERT_TRUE(updatertest::Publish(server_root_, kApp, "2", *suite_ / "app-2", &error)) << error;
  ASSERT_TRUE(updatertest::Publish(server_root_, "jre", "2", *suite_ / "jre-2", &error)) << error;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string properties = Install();
    ASSERT_FALSE(properties.empty());
    // Version 2 counts as started well once it is there, so version 1 is not kept as a fallback.
    ASSERT_TRUE(testsupport::WriteFile(master_ + "/TSApps/AppVersionMarks",
                                       "good 2 1765843300000 started\n"));
    std::unique_ptr<Attacker> attacker = Attack(Targets({Folder(kApp, "1"), Folder("jre", "1")}));
    RunResult r = updatertest::RunUpdater(Folder("Tessarin", "5") + "/tessarin-updater",
                                          properties, AsRoot());
    attacker->Stop();
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_TRUE(PathExists(Folder(kApp, "2"))) << r.out;
    EXPECT_TRUE(PathExists(Folder("jre", "2"))) << r.out;
    // Pruned: moved to a trash name at once, whatever the user kept from being deleted there.
    EXPECT_FALSE(PathExists(Folder(kApp, "1"))) << r.out;
    EXPECT_FALSE(PathExists(Folder("jre", "1"))) << r.out;
    ExpectVictimIntact(victim_);
    if (HasFailure()) return;
  }
}

// Links a user plants where root removes or creates files of an all-users install: inside every
// "unrestricted" folder (links to root's folder and to one of its files, a FIFO, a folder of the
// user's with such links inside) when the uninstall removes them, and at the names root's next
// start may give its launch properties file there. Each is removed as what it is, or passed over;
// root's folder and file stay as they were.
TEST_F(RemovalRace, LinksPlantedWhereRootRemovesOrCreatesAreHarmless) {
  const std::string victim_file = victim_ + "/file0";
  auto plant = [&](const std::function<bool()>& step) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(user_.gid()) != 0 || setuid(user_.uid()) != 0) {
        _exit(2);
      }
      _exit(step() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  Install();
  // The launch properties names a start in the next second may pick:
  // "TSLaunchProperties-<milliseconds, 32 bits>-<entries of the updater folder>". The start
  // passes them over (it creates its file exclusively, never through a link) and takes a name
  // after the planted ones on a later attempt.
  const std::string updater = Folder("Tessarin", "5");
  const long entries = static_cast<long>(offlinetest::ListNames(updater).size()) + 2;
  ASSERT_TRUE(plant([&] {
    struct timeval now;
    gettimeofday(&now, nullptr);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    for (uint64_t i = 0; i < 1000; ++i) {
      for (long count : {entries, entries + 1}) {
        const std::string name = updater + "/unrestricted/TSLaunchProperties-" +
                                 std::to_string(static_cast<uint32_t>(ms + i)) + "-" +
                                 std::to_string(count);
        if (symlink(victim_file.c_str(), name.c_str()) != 0) return false;
      }
    }
    return true;
  }));
  unlink((dir_ / "record").c_str());
  RunResult start = Launcher({});
  EXPECT_EQ(start.exit_status, 0) << start.out;
  const std::string properties = updatertest::LaunchPropertiesPath(
      launchtest::WaitForFile(dir_ / "record"), "com.example.Updater");
  struct stat st;
  ASSERT_EQ(lstat(properties.c_str(), &st), 0) << properties;
  EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0) << properties;
  ExpectVictimIntact(victim_);

  // Everything the user may put into the unrestricted folders, then the uninstall.
  for (const std::string& folder : {Folder(kApp, "1"), Folder("jre", "1"), updater}) {
    const std::string unrestricted = folder + "/unrestricted";
    ASSERT_TRUE(plant([&] {
      return symlink(victim_.c_str(), (unrestricted + "/to-folder").c_str()) == 0 &&
             symlink(victim_file.c_str(), (unrestricted + "/to-file").c_str()) == 0 &&
             mkfifo((unrestricted + "/fifo").c_str(), 0600) == 0 &&
             mkdir((unrestricted + "/mine").c_str(), 0700) == 0 &&
             symlink(victim_.c_str(), (unrestricted + "/mine/sub").c_str()) == 0 &&
             symlink((victim_ + "/sub").c_str(), (unrestricted + "/mine/file1").c_str()) == 0;
    }));
  }
  RunResult removed = Launcher({kUninstall, kSilent});
  EXPECT_EQ(removed.exit_status, 0) << removed.out;
  EXPECT_FALSE(PathExists(master_));
  ExpectVictimIntact(victim_);
}

// Odd master folders: a link to a root-owned folder and a file. The uninstall and the reinstall
// refuse both and say why; nothing is touched.
TEST_F(RemovalRace, OddMasterFoldersAreRefused) {
  ASSERT_TRUE(testsupport::WriteFile(victim_ + "/TessarinLauncher", "root's"));
  ASSERT_TRUE(testsupport::WriteFile(victim_ + "/install.lock", ""));
  struct Case {
    const char* what;
    bool link;
    std::vector<std::string> arguments;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"uninstall of a link", true, {kUninstall, kSilent}, master_ + " is a symbolic link"},
      {"reinstall of a link", true, {kReinstall}, master_ + " is a symbolic link"},
      {"uninstall of a file", false, {kUninstall, kSilent}, master_ + " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link) {
      ASSERT_EQ(symlink(victim_.c_str(), master_.c_str()), 0);
    } else {
      ASSERT_TRUE(testsupport::WriteFile(master_, "a file"));
    }
    RunResult r = Launcher(c.arguments);
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out + r.err, c.says)) << r.out << r.err;
    ExpectVictimIntact(victim_);
    EXPECT_EQ(ReadFile(victim_ + "/TessarinLauncher"), "root's");
    EXPECT_TRUE(PathExists(victim_ + "/install.lock"));
    if (!c.link) {
      EXPECT_EQ(ReadFile(master_), "a file");
    }
    ASSERT_EQ(unlink(master_.c_str()), 0);
  }
}

}  // namespace
