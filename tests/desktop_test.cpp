// The desktop menu entry and the uninstaller end to end. A first install writes a desktop entry
// that desktop-file-validate accepts, with the build's name, an icon where the hicolor theme looks
// for it and Exec on the installed launcher; the uninstall switch of the installed launcher
// refuses while the application runs and otherwise leaves no file of the application behind (the
// home folder for a per-user install; /opt, /usr/share/applications and the hicolor theme for an
// install for all users, which an ordinary user removes through the elevation utility). It asks
// first on a window unless the silent switch is given, and refuses when it cannot ask.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_entry.h"
#include "layout/in_use_lock.h"
#include "support/archive_fixtures.h"
#include "support/elevate_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "support/x_windows.h"
#include "support/xvfb.h"
#include "wrapper_builder.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;

constexpr char kSilent[] = "/quiet";
constexpr char kUninstall[] = "--tessarin-uninstall";
constexpr char kMenuName[] = "Desk Menu Name";

// The files (not the folders) of a tree, one relative path a line.
std::string FilesOf(const std::string& root) {
  std::string out;
  for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(root))) {
    if (!line.empty() && line.back() != '/') out += line + "\n";
  }
  return out;
}

// The lines of a listing that hold text.
std::vector<std::string> LinesWith(const std::string& listing, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : testsupport::SplitLines(listing)) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string EntryValue(const std::string& entry, const std::string& key) {
  for (const std::string& line : testsupport::SplitLines(entry)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    if (line.rfind("[Desktop Action", 0) == 0) break;  // the main group's keys only
  }
  return "";
}

class Desktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-desktop");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    icon_ = suite_->path() + "/icon.png";
    testsupport::RunResult made = testsupport::RunProcess(
        {"/usr/bin/convert", "-size", "48x48", "xc:#3366cc", "PNG24:" + icon_});
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    static int serial = 0;
    // A name of this process's own: installs for all users share /opt with parallel tests.
    app_ = "Desk App" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    id_ = DesktopFileId(app_);
  }

  std::string Build(bool all_users, bool menu_entry = true, const MenuDetails& details = {}) {
    WrapperDescription d = offlinetest::Describe(payload_, app_, "5", "8", "3");
    d.fields.skip_system_jre = "1";
    d.fields.silent_parameter = kSilent;
    if (all_users) d.fields.install_type = "perm_all";
    d.icon = icon_;
    d.menu_name = kMenuName;
    d.menu_entry = menu_entry;
    d.menu_details = details;
    std::string exe = dir_ / "installer";
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(d, exe, &error)) << error;
    chmod(dir_.path().c_str(), 0755);
    return exe;
  }

  testsupport::RunOptions UserOptions(const std::vector<std::string>& env = {}) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "XAUTHORITY", "XDG_DATA_HOME"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.drain_seconds = 0;
    return options;
  }

  testsupport::RunResult RunAsUser(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env = {}) {
    return testsupport::RunProcess(argv, UserOptions(env));
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  static std::string icon_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string app_;
  std::string id_;
};

testsupport::TempDir* Desktop::suite_ = nullptr;
offlinetest::Payload Desktop::payload_;
std::string Desktop::icon_;

TEST_F(Desktop, PerUserEntryStartsTheInstallAndUninstallLeavesNothingInTheHome) {
  const std::string master = user_.home() + "/.Tessarin/Tessarin-" + app_;
  const std::string launcher = master + "/TessarinLauncher";
  const std::string data = user_.home() + "/.local/share";
  const std::string entry_path = data + "/applications/" + id_ + ".desktop";
  const std::string icon_path = data + "/icons/hicolor/48x48/apps/" + id_ + ".png";
  const std::string home_before = testsupport::ListTree(user_.home());
  MenuDetails details;
  details.categories = {"Utility", "TextEditor"};
  details.comment = "Edits the desk's text";
  details.keywords = {"text", "editor"};
  details.mime_types = {"text/plain"};
  details.wm_class = "desk-app";

  testsupport::RunResult install = RunAsUser({Build(false, true, details), "-s"});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  EXPECT_TRUE(tailtest::HasLine(tailtest::LoggedLines(install.out),
                                "[Desktop] Menu entry written to " + entry_path))
      << install.out;

  // The entry as the freedesktop conventions want it, and the icon where the theme looks.
  testsupport::RunResult valid =
      testsupport::RunProcess({"/usr/bin/desktop-file-validate", entry_path});
  EXPECT_EQ(valid.exit_status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string entry = ReadFile(entry_path);
  EXPECT_EQ(EntryValue(entry, "Name"), kMenuName);
  EXPECT_EQ(EntryValue(entry, "Exec"), "\"" + launcher + "\" -s %F") << entry;
  EXPECT_EQ(EntryValue(entry, "Categories"), "Utility;TextEditor;");
  EXPECT_EQ(EntryValue(entry, "Comment"), details.comment);
  EXPECT_EQ(EntryValue(entry, "Keywords"), "text;editor;");
  EXPECT_EQ(EntryValue(entry, "MimeType"), "text/plain;");
  EXPECT_EQ(EntryValue(entry, "StartupWMClass"), "desk-app");
  EXPECT_EQ(EntryValue(entry, "Icon"), id_);
  EXPECT_NE(entry.find("Exec=\"" + launcher + "\" -s --tessarin-uninstall\n"), std::string::npos);
  EXPECT_EQ(ReadFile(icon_path), ReadFile(icon_));

  // The entry's command starts the installed application without extracting anything, and a
  // file the file manager puts in place of %F reaches it.
  const std::string record = user_.home() + "/launched";
  const std::string opened = user_.home() + "/notes and 100% more.txt";
  testsupport::RunResult start = RunAsUser(
      {launcher, "-s", opened}, {std::string(offlinetest::kRecordVariable) + "=" + record});
  ASSERT_EQ(start.exit_status, 0) << start.out;
  EXPECT_TRUE(tailtest::HasLine(tailtest::LoggedLines(start.out),
                                "[Extractor] Running without extraction now"));
  const std::string launched = launchtest::WaitForFile(record, 5000);
  EXPECT_NE(launched.find("com.example.Updater"), std::string::npos);
  EXPECT_TRUE(tailtest::HasLine(testsupport::SplitLines(launched), opened)) << launched;
  unlink(record.c_str());

  // While the application runs (the shared lock of its version folder, held here by a process of
  // the user's), nothing goes, and the refusal names the process.
  const std::string listing = testsupport::ListTree(master);
  {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string version = launchtest::VersionFolder(master, app_, "3");
    pid_t running = fork();
    if (running == 0) {
      InUseLock lock;
      std::string error;
      // Dumpable again after the change of user, as a program the user started is: else its
      // /proc entries stay root's and no one else may look at its open files.
      bool locked = setgid(user_.gid()) == 0 && setuid(user_.uid()) == 0 &&
                    prctl(PR_SET_DUMPABLE, 1) == 0 && lock.LockShared(version.c_str(), &error);
      (void)!write(ready[1], locked ? "y" : "n", 1);
      pause();
      _exit(0);
    }
    char locked = 'n';
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    close(ready[1]);
    testsupport::RunResult refused = RunAsUser({launcher, "-s", kUninstall, kSilent});
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    ASSERT_EQ(locked, 'y');
    EXPECT_EQ(refused.exit_status, 1) << refused.out;
    EXPECT_NE(refused.err.find(app_ + " is running; close it and try again."), std::string::npos)
        << refused.err;
    EXPECT_NE((refused.out + refused.err).find(" is in use by process " + std::to_string(running)),
              std::string::npos)
        << refused.out << refused.err;
    EXPECT_EQ(testsupport::ListTree(master), listing);
    EXPECT_TRUE(PathExists(entry_path));
  }

  testsupport::RunResult removed = RunAsUser({launcher, "-s", kUninstall, kSilent});
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  EXPECT_FALSE(PathExists(master));
  // Every folder the install made for the entry went with it (~/.local included), as did the
  // application's own: the home is as it was, folders and all.
  EXPECT_EQ(testsupport::ListTree(user_.home()), home_before);
}

// A data folder the user had before the install stays, even when the uninstall leaves it empty.
TEST_F(Desktop, UninstallKeepsTheUsersOwnDataFolders) {
  const std::string data = user_.home() + "/.local/share";
  ASSERT_TRUE(testsupport::MakeDirs(data + "/applications"));
  const std::string home_before = testsupport::ListTree(user_.home());
  ASSERT_EQ(RunAsUser({Build(false), "-s"}).exit_status, 0);
  ASSERT_TRUE(PathExists(data + "/icons/hicolor/48x48/apps/" + id_ + ".png"));
  const std::string launcher = user_.home() + "/.Tessarin/Tessarin-" + app_ + "/TessarinLauncher";
  testsupport::RunResult removed = RunAsUser({launcher, "-s", kUninstall, kSilent});
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  EXPECT_EQ(testsupport::ListTree(user_.home()), home_before);
}

TEST_F(Desktop, AllUsersEntryUnderUsrShareIsRemovedThroughElevation) {
  ASSERT_EQ(geteuid(), 0u) << "installs for all users need root";
  if (!testsupport::SystemDataFoldersArePrivate()) {
    GTEST_SKIP() << "needs a private mount namespace for /usr/share";
  }
  const std::string master = "/opt/Tessarin-" + app_;
  const std::string launcher = master + "/TessarinLauncher";
  const std::string share_before = testsupport::ListTree("/usr/share/applications") +
                                   testsupport::ListTree("/usr/share/icons/hicolor");
  const std::string home_before = FilesOf(user_.home());
  ASSERT_TRUE(LinesWith(testsupport::ListTree("/opt"), app_).empty());

  testsupport::RunOptions root;
  root.unset_env = {"DISPLAY", "XAUTHORITY"};
  root.drain_seconds = 0;
  testsupport::RunResult install = testsupport::RunProcess({Build(true)}, root);
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  const std::string entry_path = "/usr/share/applications/" + id_ + ".desktop";
  testsupport::RunResult valid =
      testsupport::RunProcess({"/usr/bin/desktop-file-validate", entry_path});
  EXPECT_EQ(valid.exit_status, 0) << valid.out << valid.err << install.out;
  EXPECT_EQ(EntryValue(ReadFile(entry_path), "Exec"), "\"" + launcher + "\" -s");
  EXPECT_TRUE(PathExists("/usr/share/icons/hicolor/48x48/apps/" + id_ + ".png"));

  // An ordinary user removes it with "-s": the work goes to an elevated copy, as an install's.
  elevatetest::StandInUtilities utilities({{"pkexec", elevatetest::Behaviour::kAsRoot}});
  ASSERT_TRUE(utilities.ok());
  testsupport::RunResult removed =
      RunAsUser({launcher, "-s", kUninstall, kSilent}, {utilities.PathEnv()});
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  ASSERT_EQ(utilities.Invocations("pkexec").size(), 1u);
  EXPECT_EQ(utilities.Invocations("pkexec")[0].ran.back(), "ELEVATED_FORK");

  EXPECT_FALSE(PathExists(master));
  EXPECT_TRUE(LinesWith(testsupport::ListTree("/opt"), app_).empty());
  EXPECT_EQ(testsupport::ListTree("/usr/share/applications") +
                testsupport::ListTree("/usr/share/icons/hicolor"),
            share_before);
  EXPECT_EQ(FilesOf(user_.home()), home_before);
}

TEST_F(Desktop, TheBuildCanSwitchTheEntryOff) {
  testsupport::RunResult install = RunAsUser({Build(false, false), "-s"});
  ASSERT_EQ(install.exit_status, 0) << install.out;
  EXPECT_TRUE(
      tailtest::HasLine(tailtest::LoggedLines(install.out),
                        "[Desktop] No menu entry: switched off in the build configuration"));
  EXPECT_FALSE(PathExists(user_.home() + "/.local/share/applications"));
  EXPECT_TRUE(PathExists(user_.home() + "/.Tessarin/Tessarin-" + app_ + "/TessarinLauncher"));
}

// Without the silent switch the uninstall asks: on the terminal when it has one, in a window when
// there is a display and no terminal (a start from the menu), and not at all (nothing removed)
// when it has neither.
TEST_F(Desktop, UninstallAsksOnTheTerminalOrInAWindowAndRefusesWhenItCannotAsk) {
  const std::string master = user_.home() + "/.Tessarin/Tessarin-" + app_;
  const std::string launcher = master + "/TessarinLauncher";
  ASSERT_EQ(RunAsUser({Build(false), "-s"}).exit_status, 0);
  const std::string listing = testsupport::ListTree(master);

  testsupport::RunResult blind = RunAsUser({launcher, "-s", kUninstall});
  EXPECT_EQ(blind.exit_status, 1);
  EXPECT_NE(blind.err.find("there is no terminal or display to confirm on"), std::string::npos)
      << blind.err;
  EXPECT_EQ(testsupport::ListTree(master), listing);

  // On a terminal (script gives the run one) anything but "y" or "yes" keeps everything.
  const std::string command = "'" + launcher + "' -s " + kUninstall;
  testsupport::RunResult declined = RunAsUser(
      {"/bin/sh", "-c", "printf 'no\\n' | script -qec \"$0\" /dev/null", command});
  // Asked by the name the user knows from the menu.
  EXPECT_NE(declined.out.find("Remove " + std::string(kMenuName) + " and everything in " + master +
                              "? [y/N]"),
            std::string::npos)
      << declined.out << declined.err;
  EXPECT_NE(declined.out.find("[Uninstall] Cancelled; nothing was removed"), std::string::npos);
  EXPECT_EQ(testsupport::ListTree(master), listing);

  testsupport::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  testsupport::XClient client(xvfb.display());
  ASSERT_TRUE(client.ok());
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    const std::string output = dir_ / (std::string("uninstall-") + key);
    pid_t pid = offlinetest::StartProcess({launcher, "-s", kUninstall},
                                          UserOptions({xvfb.DisplayEnv()}), output);
    ASSERT_GT(pid, 0);
    testsupport::XWindowId window =
        client.WaitForWindowNamed("Remove " + std::string(kMenuName) + "?", 20000);
    ASSERT_NE(window, 0u) << ReadFile(output);
    testsupport::Screenshot shot;
    ASSERT_TRUE(client.CaptureWhenDrawn(window, testsupport::MessageHeadlineDrawn, 10000, &shot));
    EXPECT_GT(testsupport::DarkPixels(shot, 20, 10, shot.width - 30, 20), 150);
    if (std::string(key) == "Return") {
      EXPECT_TRUE(testsupport::WriteScreenshotPng(
          shot, testsupport::ScreenshotFolder() + "/uninstall-confirmation.png"));
    }
    client.PressKey(window, key);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (std::string(key) == "Escape") {
      EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(output);
      EXPECT_EQ(testsupport::ListTree(master), listing);
      // A cancelled uninstall is no failure to report.
      EXPECT_TRUE(client.MappedWindowsNamed("could not").empty());
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(output);
      EXPECT_FALSE(PathExists(master));
    }
  }
}

}  // namespace
