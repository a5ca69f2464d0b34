// The launcher and the native updater as they ship, inside a real Debian 11 system (bullseye,
// glibc 2.31), the oldest kind of system the tests keep at hand: a program linked against a newer
// C library than the systems we support stops there at once ("version `GLIBC_2.xx' not found").
// Each test packs on the host with tessarin-pack, as a vendor does, bundling the reference
// updater and a JRE made by Debian 11's own jlink, and runs the installer chrooted into the root
// (tests/old-debian/make-root.sh) as a throwaway user, with "-s". What the programs load there is
// Debian 11's: libcurl to download, libX11 for the splash on the host's Xvfb, its JRE. The update
// server is nginx on the host's 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "layout/install_lock.h"
#include "support/launch_fixtures.h"
#include "support/nginx_server.h"
#include "support/old_debian_root.h"
#include "support/pack_fixtures.h"
#include "support/splash_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WaitUntil;
using testsupport::WriteFile;

const std::string kApp = "Old Debian";
// The splash image's one colour, which nothing else in the splash window has.
constexpr uint32_t kSplashRgb = 0x2E8B57;
constexpr int kSplashWidth = 96;
constexpr int kSplashHeight = 64;

// The 32-bit build runs this suite with its own launcher and native updater. The root carries
// the 32-bit C library only, which is all an offline install needs: the other cases skip there.
constexpr bool k32BitRun = sizeof(void*) == 4;
constexpr char kOfflineOnlyIn32BitRun[] =
    "the 32-bit run checks the offline install only (the root has no 32-bit libcurl or libX11)";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int PixelsOfColour(const testsupport::Screenshot& shot, uint32_t rgb) {
  int count = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) count += shot.Rgb(x, y) == rgb ? 1 : 0;
  }
  return count;
}

// Waits until a window on the display shows the whole splash image inside the window's
// one-pixel frame (*shot holds that window), or the run has ended; true when the image showed.
bool WaitForSplashImage(const testsupport::Xvfb& xvfb, const std::atomic<bool>& ended,
                        testsupport::Screenshot* shot) {
  const int inside_frame = (kSplashWidth - 2) * (kSplashHeight - 2);
  bool shown = false;
  WaitUntil(
      [&] {
        for (testsupport::XWindowId window : testsupport::TopLevelWindows(xvfb.connection())) {
          shown = testsupport::CaptureWindow(xvfb.connection(), window, shot) &&
                  PixelsOfColour(*shot, kSplashRgb) >= inside_frame;
          if (shown) return true;
        }
        return ended.load();
      },
      120);
  return shown;
}

class OldDebian : public testing::Test {
 protected:
  // The root (made when missing), the hello application of examples/ compiled for Java 8 as
  // versions 1 and 2, and the splash image.
  static void SetUpTestSuite() {
    root_error_ = new std::string(olddebian::EnsureRoot());
    suite_ = new testsupport::TempDir("tessarin-old-debian-suite");
    const std::string classes = *suite_ / "classes";
    RunResult compile =
        testsupport::RunProcess({"/usr/bin/javac", "--release", "8", "-Xlint:-options", "-d",
                                 classes, testsupport::SourceDir() + "/examples/hello/Hello.java"});
    ASSERT_EQ(compile.exit_status, 0) << compile.out << compile.err;
    for (const std::string version : {"1", "2"}) {
      const std::string manifest = *suite_ / ("manifest-" + version);
      ASSERT_TRUE(WriteFile(manifest, "Implementation-Version: " + version + "\n"));
      ASSERT_TRUE(MakeDirs(*suite_ / ("app-" + version)));
      RunResult jar = testsupport::RunProcess({"/usr/bin/jar", "--create", "--file",
                                               *suite_ / ("app-" + version + "/hello.jar"),
                                               "--manifest", manifest, "-C", classes, "."});
      ASSERT_EQ(jar.exit_status, 0) << jar.out << jar.err;
    }
    testsupport::RawPicture picture;
    picture.width = kSplashWidth;
    picture.height = kSplashHeight;
    picture.format = "rgb";
    for (int i = 0; i < kSplashWidth * kSplashHeight; ++i) {
      picture.samples.push_back(kSplashRgb >> 16);
      picture.samples.push_back((kSplashRgb >> 8) & 0xFF);
      picture.samples.push_back(kSplashRgb & 0xFF);
    }
    ASSERT_EQ(testsupport::MakePng(picture, {}, "PNG24:" + *suite_ / "splash.png", suite_->path()),
              "");
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
    delete root_error_;
    root_error_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(*root_error_, "");
    ASSERT_TRUE(testsupport::PathExists(*suite_ / "app-2/hello.jar"));
    ASSERT_TRUE(user_.ok());
    master_ = user_.home() + "/.Tessarin/Tessarin-" + kApp;
  }

  // A build configuration of version `version` with the root's JRE (when carries_jre) and the
  // given update URL ("" for none), written into the test's folder; its path.
  std::string Config(const std::string& version, bool carries_jre, const std::string& update_url) {
    const std::string path = dir_ / ("v" + version + (carries_jre ? "-jre" : "") + ".conf");
    std::string text = "app_name = " + kApp + "\napp_version = " + version +
                       "\ngu_version = 1\njre_version = " + (carries_jre ? "17" : "") +
                       "\ninstall_type = perm_user\nsilent_parameter = -silent\n"
                       "repair_parameter = -repair\nreinstall_parameter = -reinstall\n"
                       "skip_system_jre = 1\nupdate_check_interval = 0\nupdate_url = " +
                       update_url + "\nsigning_key = " + packtest::TestKeyPath() +
                       "\napp_folder = " + *suite_ / ("app-" + version) +
                       "\nsplash = " + *suite_ / "splash.png" + "\nlzma_preset = 0\n";
    if (carries_jre) text += "jre_folder = " + olddebian::RootJre() + "\n";
    text += "[app]\nmain_class = hello.Hello\nclass_path = hello.jar\n[params]\njre_name = jre\n";
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }

  // Packs the installer of a configuration on the host into *exe, with the kit's launcher and
  // reference updater (those beside the packing tool).
  bool Pack(const std::string& config, std::string* exe) {
    *exe = dir_ / "installer";
    // Packing a JRE takes a while under the 32-bit run's emulation.
    RunResult r = packtest::RunPack({"build", config, *exe}, 900);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    return r.exit_status == 0;
  }

  bool Publish(const std::string& config, const std::string& server_root) {
    RunResult r = packtest::RunPack({"publish", config, server_root}, 900);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    return r.exit_status == 0;
  }

  // Runs the installer inside the root as the user with these arguments (display: DISPLAY, or ""
  // for none). The application's lines come from the JVM, which may write them after the launcher
  // has ended: the run's output is read until the JVM ends too.
  RunResult Start(const std::string& exe, const std::vector<std::string>& args = {"-s"},
                  const std::string& display = "") {
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = olddebian::InRoot(user_, {dir_.path()});
    if (!display.empty()) options.env.push_back("DISPLAY=" + display);
    options.env.push_back("TESSARIN_UPDATER_MAX_DELAY_MS=0");
    options.timeout_seconds = 180;
    options.drain_seconds = 60;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProcess(argv, options);
  }

  // The run started version `version` of the application on the JRE installed as version 17.
  void ExpectHelloFrom(const RunResult& r, const std::string& version) {
    std::vector<std::string> lines = testsupport::SplitLines(r.out);
    EXPECT_TRUE(tailtest::HasLine(
        lines, "[hello] Hello from version " + version + " of the wrapped application!"))
        << r.out << r.err;
    const std::string at_java_home = " at " + launchtest::VersionFolder(master_, "jre", "17");
    bool on_the_jre = false;
    for (const std::string& line : lines) {
      on_the_jre =
          on_the_jre ||
          (line.rfind("[hello] Java 17.", 0) == 0 && line.size() > at_java_home.size() &&
           line.compare(line.size() - at_java_home.size(), std::string::npos, at_java_home) == 0);
    }
    EXPECT_TRUE(on_the_jre) << "not on the installed JRE:\n" << r.out;
  }

  // Every start ends with a run of the native updater in the background; true once n runs have
  // ended (closed their logs).
  bool UpdaterRunsEnded(size_t n) {
    size_t ended = 0;
    for (const std::string& log : updatertest::UpdaterLogs(master_)) {
      ended +=
          Contains(ReadFile(master_ + "/logs/" + log), "[Utils] Closing logging file.") ? 1 : 0;
    }
    return ended >= n;
  }

  std::string UpdaterLogsText() {
    std::string text;
    for (const std::string& log : updatertest::UpdaterLogs(master_)) {
      text += log + ":\n" + ReadFile(master_ + "/logs/" + log);
    }
    return text;
  }

  static testsupport::TempDir* suite_;
  static std::string* root_error_;
  testsupport::TempDir dir_{"tessarin-old-debian"};
  testsupport::ThrowawayUser user_;
  std::string master_;
};

testsupport::TempDir* OldDebian::suite_ = nullptr;
std::string* OldDebian::root_error_ = nullptr;

// An offline installer carrying Debian 11's JRE installs and starts the application, and the
// native updater that the entry point starts runs to its end.
TEST_F(OldDebian, OfflineInstallerInstallsAndStartsTheApplication) {
  std::string exe;
  ASSERT_TRUE(Pack(Config("1", true, ""), &exe));
  RunResult r = Start(exe);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ExpectHelloFrom(r, "1");
  EXPECT_TRUE(WaitUntil([&] { return UpdaterRunsEnded(1); }, 120)) << UpdaterLogsText();
}

// The splash of an installed application shows on the host's Xvfb through Debian 11's libX11: a
// repair waits for the install lock, which the test holds, with the splash up meanwhile.
TEST_F(OldDebian, SplashShowsOnTheHostsDisplay) {
  if (k32BitRun) GTEST_SKIP() << kOfflineOnlyIn32BitRun;
  std::string exe;
  ASSERT_TRUE(Pack(Config("1", true, ""), &exe));
  RunResult first = Start(exe);
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  // The repair cleans the master folder: nothing may run from it any more.
  ASSERT_TRUE(WaitUntil([&] { return UpdaterRunsEnded(1); }, 120)) << UpdaterLogsText();

  InstallLock held;
  std::string error;
  ASSERT_EQ(held.TryAcquire(master_.c_str(), &error), InstallLockOutcome::kTaken) << error;
  testsupport::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  RunResult repair;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    repair = Start(exe, {"-s", "-repair"}, xvfb.display());
    ended = true;
  });
  testsupport::Screenshot shot;
  bool shown = WaitForSplashImage(xvfb, ended, &shot);
  if (shot.width > 0) {
    testsupport::WriteScreenshotPng(shot,
                                    testsupport::ScreenshotFolder() + "/old-debian-splash.png");
  }
  held.Release();
  run.join();
  EXPECT_TRUE(shown) << "no splash window shows the image";
  // Once the lock is free, the repair goes on with the splash up, installs and starts again.
  ASSERT_EQ(repair.exit_status, 0)
      << (repair.timed_out ? "timed out\n" : "") << repair.out << repair.err;
  ExpectHelloFrom(repair, "1");
}

// An installer without a JRE downloads Debian 11's JRE from nginx on the host's loopback.
TEST_F(OldDebian, OnlineInstallerDownloadsItsJreFromTheHostsNginx) {
  if (k32BitRun) GTEST_SKIP() << kOfflineOnlyIn32BitRun;
  const std::string www = dir_ / "www";
  ASSERT_TRUE(MakeDirs(www));
  testsupport::NginxServer server(www);
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_TRUE(Publish(Config("1", true, server.url()), www));
  std::string exe;
  ASSERT_TRUE(Pack(Config("1", false, server.url()), &exe));

  RunResult r = Start(exe);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ExpectHelloFrom(r, "1");
  std::vector<std::string> paths = server.RequestedPaths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/Tessarin-jre-17-archive.p2.l2"), paths.end())
      << server.ErrorLog();
}

// The native updater fetches version 2, published with tessarin-pack, while version 1 runs;
// the next start runs version 2. The installer's update URL has moved, as a vendor's may: every
// request is redirected, which Debian 11's libcurl (7.74, older than the textual protocol list)
// must still be told to follow within http and https.
TEST_F(OldDebian, NativeUpdaterInstallsVersion2ForTheNextStart) {
  if (k32BitRun) GTEST_SKIP() << kOfflineOnlyIn32BitRun;
  const std::string www = dir_ / "www";
  ASSERT_TRUE(MakeDirs(www));
  testsupport::NginxOptions options;
  options.server_directives = "    rewrite ^/moved/(.*)$ /$1 redirect;\n";
  testsupport::NginxServer server(www, options);
  ASSERT_TRUE(server.ok()) << server.error();
  std::string exe;
  ASSERT_TRUE(Pack(Config("1", true, server.url() + "moved/"), &exe));
  ASSERT_TRUE(Publish(Config("2", true, server.url()), www));

  RunResult r = Start(exe);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ExpectHelloFrom(r, "1");
  const std::string version_2 = launchtest::VersionFolder(master_, kApp, "2");
  ASSERT_TRUE(WaitUntil([&] { return testsupport::PathExists(version_2); }, 120))
      << UpdaterLogsText();

  r = Start(exe);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ExpectHelloFrom(r, "2");
  std::vector<std::string> paths = server.RequestedPaths();
  std::string requested;
  for (const std::string& path : paths) requested += path + "\n";
  const std::string archive = "Tessarin-Old%20Debian-2-archive.p2.l2\n";
  EXPECT_TRUE(Contains(requested, "/moved/" + archive + "/" + archive)) << requested;
}

}  // namespace
