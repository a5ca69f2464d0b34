// What the packing tool makes, through a whole update: an installer built with the bundled
// reference updater installs version 1 of an application whose helper program relies on its
// execute bit, "tessarin-pack publish" puts version 2 on an nginx update server, the reference
// updater fetches and installs it in the background, and the next start runs version 2, whose
// helper still starts. Everything runs for real: the launcher as a throwaway user with "-s" and
// no display, the Java entry point and the application on the system's JVM, the native updater.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/entry_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/nginx_server.h"
#include "support/offline_fixtures.h"
#include "support/pack_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

const std::string kApp = "Packed Update";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An application version: the compiled HelperApp in classes/ and bin/helper.sh (mode 0755).
bool MakeApp(const std::string& folder, const std::string& classes, const std::string& version) {
  return MakeDirs(folder + "/classes/packtest") && MakeDirs(folder + "/bin") &&
         WriteFile(folder + "/classes/packtest/HelperApp.class",
                   ReadFile(classes + "/packtest/HelperApp.class")) &&
         WriteFile(folder + "/bin/helper.sh", "#!/bin/sh\necho helper of version " + version + "\n",
                   0755);
}

TEST(PackedUpdate, ExecutableHelperRunsAfterAnUpdateThroughTheReferenceUpdater) {
  testsupport::TempDir dir("tessarin-packed-update");
  const std::string classes = dir / "classes";
  testsupport::RunResult compile =
      testsupport::RunProcess({"/usr/bin/javac", "--release", "8", "-Xlint:-options", "-d",
                               classes, testsupport::SourceDir() + "/tests/java/HelperApp.java"});
  ASSERT_EQ(compile.exit_status, 0) << compile.out << compile.err;
  ASSERT_TRUE(MakeApp(dir / "app-1", classes, "1"));
  ASSERT_TRUE(MakeApp(dir / "app-2", classes, "2"));
  // A JRE that is the system's JVM under another name: the entry point and the application need
  // a real one, and the system's is the one every Java test here uses.
  ASSERT_TRUE(MakeDirs(dir / "jre/bin") && MakeDirs(dir / "jre/lib"));
  ASSERT_TRUE(WriteFile(dir / "jre/bin/java",
                        "#!/bin/sh\nexec " + entrytest::SystemJava() + " \"$@\"\n", 0755));
  ASSERT_TRUE(WriteFile(dir / "jre/lib/modules", "stands for the system JVM's modules"));
  ASSERT_TRUE(WriteFile(dir / "splash.png", offlinetest::SplashPngBytes()));

  const std::string root = dir / "www";
  ASSERT_TRUE(MakeDirs(root));
  testsupport::NginxServer server(root);
  ASSERT_TRUE(server.ok()) << server.error();
  auto config = [&](const std::string& version) {
    std::string path = dir / ("app-" + version + ".conf");
    EXPECT_TRUE(WriteFile(path,
                          "launcher = " + testsupport::LauncherPath() +
                              "\nsigning_key = " + packtest::TestKeyPath() +
                              "\napp_name = " + kApp + "\napp_version = " + version +
                              "\ngu_version = 1\njre_version = 1\ninstall_type = perm_user\n"
                              "update_url = " + server.url() +
                              "\nupdate_check_interval = 0\njre_folder = jre\napp_folder = app-" +
                              version + "\nsplash = splash.png\nlzma_preset = 0\n"
                              "[app]\nmain_class = packtest.HelperApp\nclass_path = classes\n"
                              "[params]\njre_name = jre\n"));
    return path;
  };
  const std::string exe = dir / "installer";
  testsupport::RunResult r = packtest::RunPack({"build", config("1"), exe});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Contains(r.err, "warning")) << r.err;  // the helper's bit travels in the descriptor
  r = packtest::RunPack({"publish", config("2"), root});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_TRUE(Contains(r.out, kApp + " 2: archive written")) << r.out;

  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  const std::string report = user.home() + "/report";
  const std::string master = user.home() + "/.Tessarin/Tessarin-" + kApp;
  auto start = [&] {
    testsupport::ChownTree(user.home(), user.uid(), user.gid());
    testsupport::RunOptions options = user.Options();
    options.unset_env = {"DISPLAY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    options.env.push_back("HELPER_APP_REPORT=" + report);
    options.drain_seconds = 0;
    options.timeout_seconds = 300;
    return testsupport::RunProcess({exe, "-s"}, options);
  };

  // First start: version 1 installs and runs; the updater installs version 2 in the background.
  r = start();
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadFile(report), "\n"); }, 60)) << r.out;
  EXPECT_EQ(ReadFile(report), "ran: helper of version 1 status=0\n");
  const std::string version_2 = launchtest::VersionFolder(master, kApp, "2");
  ASSERT_TRUE(WaitUntil([&] { return testsupport::PathExists(version_2); }, 120))
      << testsupport::ListTree(master);

  // Second start: version 2 runs, and its helper starts.
  r = start();
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadFile(report), "version 2"); }, 60));
  EXPECT_EQ(ReadFile(report),
            "ran: helper of version 1 status=0\nran: helper of version 2 status=0\n");
  struct stat st;
  ASSERT_EQ(stat((version_2 + "/bin/helper.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
