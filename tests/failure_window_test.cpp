// The failure window end to end: wrapped executables that fail in ways a user meets (an archive
// that fails its signature, no network for the JRE download, a full disk, no elevation utility),
// run as a throwaway user with "-s" on a private X server. The window is found on the server,
// saved as a screenshot (build/screenshots/failure-*.png), checked by its pixels and its name,
// and closed by a click, a key or the window manager; the terminal gets the same two lines.
// Silent, prepare-only and display-less runs show no window.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_fixtures.h"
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
using testsupport::RunProcess;

// A loopback port nobody listens on: taken from the kernel and given back at once.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The process ids whose command line holds both arguments.
std::vector<std::string> ProcessesWithArguments(const std::string& first, const std::string& part) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = ReadFile("/proc/" + pid + "/cmdline");
    if (cmdline.find(first + '\0') != std::string::npos &&
        cmdline.find(part) != std::string::npos) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

// What a process's descriptors and working folder point at, one "fd -> target" a line.
std::string OpenFilesOf(const std::string& pid) {
  std::string text = "cwd -> ";
  char target[4096];
  ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), target, sizeof target - 1);
  text += std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
  DIR* fds = opendir(("/proc/" + pid + "/fd").c_str());
  if (fds == nullptr) return text;
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    n = readlink(("/proc/" + pid + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
    text += std::string(entry->d_name) + " -> " +
            std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
  }
  closedir(fds);
  return text;
}

// The line after "Log file: " on standard error, or "".
std::string LoggedPath(const std::string& err) {
  const std::string prefix = "Log file: ";
  for (const std::string& line : testsupport::SplitLines(err)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

class FailureWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-failure-window");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    xvfb_ = new testsupport::Xvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    delete suite_;
    xvfb_ = nullptr;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    ASSERT_TRUE(user_.ok());
    client_ = std::make_unique<testsupport::XClient>(xvfb_->display());
    ASSERT_TRUE(client_->ok());
  }

  std::string Build(const WrapperDescription& description, const std::string& name) {
    std::string exe = dir_ / name;
    std::string error;
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  // The described offline wrapper with one byte of its application archive changed: it fails
  // its signature while the splash is shown.
  std::string BuildTampered(const WrapperDescription& description, const std::string& app) {
    testsupport::TempDir work;
    StaticFieldValues fields;
    std::vector<TailEntry> entries;
    std::string error;
    EXPECT_TRUE(PrepareWrapper(description, work.path(), &fields, &entries, &error)) << error;
    for (TailEntry& entry : entries) {
      if (entry.path != ArchiveEntryName(app, "3")) continue;
      std::string bytes = ReadFile(entry.data_file);
      bytes[bytes.size() / 2] ^= 0x01;
      EXPECT_TRUE(testsupport::WriteFile(entry.data_file, bytes));
    }
    std::string exe = dir_ / "tampered";
    EXPECT_TRUE(WriteWrappedExecutable(testsupport::LauncherPath(), fields, entries,
                                       description.params, exe, &error))
        << error;
    return exe;
  }

  // Runs as the user; display: DISPLAY's value, or nullptr to leave it unset.
  testsupport::RunResult Run(const std::vector<std::string>& argv, const char* display,
                             const std::vector<std::string>& env = {}) {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY", "XAUTHORITY", "http_proxy", "HTTP_PROXY", "all_proxy",
                         "ALL_PROXY"};
    if (display != nullptr) options.env.push_back(std::string("DISPLAY=") + display);
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.drain_seconds = 0;
    return RunProcess(argv, options);
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  static testsupport::Xvfb* xvfb_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::unique_ptr<testsupport::XClient> client_;
};

testsupport::TempDir* FailureWindow::suite_ = nullptr;
offlinetest::Payload FailureWindow::payload_;
testsupport::Xvfb* FailureWindow::xvfb_ = nullptr;

TEST_F(FailureWindow, EachFailureShowsItsReasonAndLogFileUntilClosed) {
  struct Case {
    std::string name;  // also the application's name and the screenshot's
    std::string reason_words;
    bool has_log;
    std::function<std::string(const std::string& app)> build;  // the failing executable
    std::function<void()> set_up;                               // before the run
    std::vector<std::string> env;
    std::function<void(testsupport::XClient&, unsigned long window, int width, int height)> close;
  };
  std::unique_ptr<faulttest::TmpfsMount> small_disk;
  const std::string home_tessarin = user_.home() + "/.Tessarin";
  const int port = ClosedPort();
  ASSERT_GT(port, 0);
  testsupport::TempDir big;
  ASSERT_TRUE(offlinetest::MakeStandInJre(big / "jre", 4u << 20));
  testsupport::TempDir no_utilities;
  ASSERT_EQ(symlink("/usr/bin/which", (no_utilities / "which").c_str()), 0);

  const std::vector<Case> cases = {
      {"SignatureApp", "failed its signature check", true,
       [&](const std::string& app) {
         return BuildTampered(offlinetest::Describe(payload_, app, "5", "8", "3"), app);
       },
       nullptr, {},
       [](testsupport::XClient& x, unsigned long w, int width, int height) {
         x.Click(w, width / 2, height / 2);
       }},
      {"OfflineApp", "the update server could not be reached", true,
       [&](const std::string& app) {
         WrapperDescription d = offlinetest::Describe(payload_, app, "5", "", "");
         d.fields.update_url = "http://127.0.0.1:" + std::to_string(port) + "/";
         d.fields.skip_system_jre = "1";
         return Build(d, "online");
       },
       nullptr, {},
       [](testsupport::XClient& x, unsigned long w, int, int) { x.PressKey(w, "Return"); }},
      {"FullDiskApp", "The disk is full: ", true,
       [&](const std::string& app) {
         WrapperDescription d = offlinetest::Describe(payload_, app, "5", "8", "3");
         d.jre_folder = big / "jre";
         d.lzma_preset = 0;
         return Build(d, "big");
       },
       [&] {
         ASSERT_TRUE(testsupport::MakeDirs(home_tessarin));
         small_disk = std::make_unique<faulttest::TmpfsMount>(home_tessarin, 2u << 20);
         ASSERT_TRUE(small_disk->ok()) << "mounting a tmpfs needs root";
         ASSERT_EQ(chown(home_tessarin.c_str(), user_.uid(), user_.gid()), 0);
       },
       {},
       [](testsupport::XClient& x, unsigned long w, int, int) { x.AskToClose(w); }},
      {"AllUsersApp", "no program to ask for them was found", false,
       [&](const std::string& app) {
         WrapperDescription d = offlinetest::Describe(payload_, app, "5", "8", "3");
         d.fields.install_type = "perm_all";
         return Build(d, "all-users");
       },
       nullptr, {"PATH=" + no_utilities.path()},
       [](testsupport::XClient& x, unsigned long w, int, int) { x.PressKey(w, "space"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string exe = c.build(c.name);
    if (c.set_up) c.set_up();
    if (HasFatalFailure()) return;
    testsupport::RunResult r = Run({exe, "-s"}, xvfb_->display().c_str(), c.env);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;

    // The terminal: the reason, then the log file (or that there is none).
    std::vector<std::string> err_lines = testsupport::SplitLines(r.err);
    ASSERT_GE(err_lines.size(), 2u) << r.err;
    const std::string reason = err_lines[err_lines.size() - 2];
    EXPECT_NE(reason.find(c.reason_words), std::string::npos) << r.err;
    const std::string log_path = LoggedPath(r.err);
    if (c.has_log) {
      EXPECT_TRUE(PathExists(log_path)) << r.err;
      EXPECT_NE(log_path.find("/logs/Wrapper-"), std::string::npos);
    } else {
      EXPECT_EQ(err_lines.back(), "No log file was written.");
    }

    // The window is up by the time the run has ended.
    std::vector<unsigned long> windows = client_->MappedWindowsNamed(c.name + " could not");
    ASSERT_EQ(windows.size(), 1u) << r.out << r.err;
    const unsigned long window = windows[0];
    const std::string window_name = client_->Name(window);
    EXPECT_NE(window_name.find(c.name), std::string::npos);
    if (c.has_log) {
      EXPECT_NE(window_name.find(log_path), std::string::npos) << window_name;
    }
    // The window's process keeps nothing of the failed run open: no lock or log file in the
    // user's folders, no pipe but its ready pipe, and not its working folder.
    std::vector<std::string> pids = ProcessesWithArguments("--tessarin-failure-window", c.name);
    ASSERT_EQ(pids.size(), 1u);
    const std::string open_files = OpenFilesOf(pids[0]);
    EXPECT_NE(open_files.find("cwd -> /\n"), std::string::npos) << open_files;
    EXPECT_EQ(open_files.find(user_.home()), std::string::npos) << open_files;
    for (const std::string& line : testsupport::SplitLines(open_files)) {
      if (line.find("pipe:") != std::string::npos) {
        EXPECT_EQ(line.rfind("3 -> ", 0), 0u) << line;
      }
    }

    testsupport::Screenshot shot;
    ASSERT_TRUE(client_->CaptureWhenDrawn(window, testsupport::MessageHeadlineDrawn, 10000, &shot));
    EXPECT_TRUE(testsupport::WriteScreenshotPng(
        shot, testsupport::ScreenshotFolder() + "/failure-" + c.name + ".png"));
    EXPECT_GE(shot.width, 360);
    EXPECT_GE(shot.height, 60);
    EXPECT_EQ(shot.Rgb(2, shot.height / 2), 0xC62828u);                    // the red bar
    EXPECT_EQ(shot.Rgb(shot.width - 1, shot.height / 2), 0xD2D2D2u);       // the splash's frame
    EXPECT_EQ(shot.Rgb(shot.width - 4, 4), 0xFFFFFFu);                     // white ground
    // Two lines of text: the headline (bold) and the log line, each with many dark pixels.
    EXPECT_GT(testsupport::DarkPixels(shot, 20, 10, shot.width - 30, 20), 150);
    EXPECT_GT(testsupport::DarkPixels(shot, 20, 30, shot.width - 30, 20), 150);

    c.close(*client_, window, shot.width, shot.height);
    EXPECT_TRUE(client_->WaitUntilGone(window, 5000));
    small_disk.reset();
  }
}

TEST_F(FailureWindow, SilentPrepareOnlyAndDisplayLessRunsShowNone) {
  const std::string app = "QuietApp";
  WrapperDescription description = offlinetest::Describe(payload_, app, "5", "8", "3");
  description.fields.silent_parameter = "/quiet";
  const std::string exe = BuildTampered(description, app);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool display;
  };
  for (const Case& c : {Case{"silent switch", {"/quiet"}, true},
                        Case{"prepare only", {"TSPREPARE_FOR_LAUNCH_ONLY"}, true},
                        Case{"no display", {}, false}}) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    std::vector<std::string> argv = {exe, "-s"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::RunResult r = Run(argv, c.display ? xvfb_->display().c_str() : nullptr);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    // The terminal still gets both lines.
    EXPECT_NE(r.err.find("failed its signature check"), std::string::npos) << r.err;
    EXPECT_FALSE(LoggedPath(r.err).empty()) << r.err;
    EXPECT_TRUE(client_->MappedWindowsNamed(app).empty());
  }
}

// The window program on its own: it closes after its time-out, and without a display it says so
// by its exit status at once.
TEST_F(FailureWindow, TheWindowProgramTimesOutAndNeedsADisplay) {
  const std::vector<std::string> argv = {testsupport::LauncherPath(), "--tessarin-failure-window",
                                         "9", "300", "Timed window", "A reason.",
                                         "Log file: /nowhere"};
  testsupport::RunResult shown = Run(argv, xvfb_->display().c_str());
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_FALSE(shown.timed_out);
  EXPECT_TRUE(client_->MappedWindowsNamed("Timed window").empty());

  testsupport::RunResult none = Run(argv, nullptr);
  EXPECT_EQ(none.exit_status, 2);
}

}  // namespace
