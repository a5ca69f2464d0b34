// Starting the updater on a real JVM: a private JRE made from the system's JDK with jlink, and a
// small updater class compiled with javac that reports the launch properties file it was given,
// its JVM settings, its class path and its arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "launch/jvm_launch.h"
#include "launch/launch_properties.h"
#include "support/launch_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail/property_block.h"

namespace {

using launchtest::VersionFolder;
using testsupport::PathExists;
using testsupport::RunProcess;

// The report PropsDump writes: "key=value" lines in a map (props under "prop <key>", arguments
// under "arg <n>").
std::map<std::string, std::string> ParseReport(const std::string& text) {
  std::map<std::string, std::string> report;
  for (const std::string& line : testsupport::SplitLines(text)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

class RealJvm : public testing::Test {
 protected:
  // One compile per test process; the private JRE is linked the first time a test needs it.
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-jvm");
    std::string sources = testsupport::SourceDir() + "/tests/java/";
    testsupport::RunResult compile =
        RunProcess({"/usr/bin/javac", "--release", "11", "-d", *suite_ / "classes",
                    sources + "PropsDump.java", sources + "CompatYes.java"});
    ASSERT_EQ(compile.exit_status, 0) << compile.out << compile.err;
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  // A private JRE holding only java.base, made from the system's JDK.
  static std::string SuiteJre() {
    std::string jre = *suite_ / "jre";
    if (!PathExists(jre)) {
      testsupport::RunResult link = RunProcess(
          {"/usr/bin/jlink", "--add-modules", "java.base", "--strip-debug", "--no-header-files",
           "--no-man-pages", "--output", jre},
          {});
      EXPECT_EQ(link.exit_status, 0) << link.out << link.err;
    }
    return jre;
  }
  static std::string SuiteClasses() { return *suite_ / "classes"; }

  // An updater of version 7 with the suite's classes in a master folder, and with private_jre
  // a copy of the suite's JRE named "jre", version 17.
  void LayOut(const std::string& master, const LaunchFileSpec& spec, bool private_jre) {
    std::string gu = VersionFolder(master, "Tessarin", "7");
    ASSERT_TRUE(launchtest::InstallUpdater(master, "7", spec));
    ASSERT_EQ(RunProcess({"/bin/cp", "-R", SuiteClasses(), gu + "/classes"}).exit_status, 0);
    ASSERT_TRUE(testsupport::MakeDirs(master + "/TSApps"));
    if (private_jre) {
      std::string jre = VersionFolder(master, "jre", "17");
      ASSERT_EQ(RunProcess({"/bin/cp", "-R", SuiteJre(), jre}).exit_status, 0);
    }
  }

  static testsupport::TempDir* suite_;
};

testsupport::TempDir* RealJvm::suite_ = nullptr;

TEST_F(RealJvm, UpdaterReceivesPropertiesOptionsClassPathAndArguments) {
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  testsupport::TempDir dir;
  const std::string app = "Launch App";
  const std::string master = user.home() + "/.Tessarin/Tessarin-" + app;
  const std::string gu = VersionFolder(master, "Tessarin", "7");
  const std::string jre = VersionFolder(master, "jre", "17");
  const std::string report_path = user.home() + "/report";

  LaunchFileSpec spec = launchtest::SimpleLaunchSpec("PropsDump");
  spec.app_name = app;
  spec.jvm_mem = 96;
  spec.class_path = {"classes", "lib/extra.jar"};
  spec.extra_args = {"out=" + report_path};
  spec.app_jvm_options = {"-Dapp.opt=yes"};
  LayOut(master, spec, true);

  StaticFieldValues fields = launchtest::WrapperFields(app, "7", "");
  fields.update_url = "D";
  fields.repair_parameter = "-fix";
  std::string exe = dir / "wrapper";
  ASSERT_TRUE(tailtest::BuildWrapper(
      exe, fields,
      {{"jre_name", "jre"}, {"update_url", "http://127.0.0.1:9/dyn"}, {"colour", ""}}));

  auto run = [&](const char* what) {
    unlink(report_path.c_str());
    testsupport::ChownTree(user.home(), user.uid(), user.gid());
    testsupport::RunOptions options = user.Options();
    options.unset_env = {"DISPLAY"};
    options.drain_seconds = 0;
    testsupport::RunResult r = RunProcess({exe, "-s", "user arg"}, options);
    EXPECT_EQ(r.exit_status, 0) << what << "\n" << r.out;
    std::string report = launchtest::WaitForFile(report_path, 60000);
    EXPECT_FALSE(report.empty()) << what << "\n" << r.out;
    return ParseReport(report);
  };

  // Without remembered options the launch file's App JVM Options apply after the heap option.
  std::map<std::string, std::string> first = run("without LSO file");
  EXPECT_EQ(first["arg 0"].rfind(gu + "/unrestricted/TSLaunchProperties-", 0), 0u)
      << first["arg 0"];
  EXPECT_EQ(first["arg 1"], "out=" + report_path);
  EXPECT_EQ(first["arg 2"], "-s");
  EXPECT_EQ(first["arg 3"], "user arg");
  EXPECT_EQ(first.count("arg 4"), 0u);
  EXPECT_EQ(first["trailing_nul"], "false");
  EXPECT_EQ(first["double_nul"], "false");
  EXPECT_EQ(first["prop tsdyna_jre_name"], "jre");
  EXPECT_EQ(first["prop tsdyna_colour"], "<EMPTY>");  // the 0x04 mark of an empty value
  EXPECT_EQ(first["prop tsstat_app_name"], app);
  EXPECT_EQ(first["prop tsstat_update_url"], "D");
  EXPECT_EQ(first["prop tsdyna_update_url"], "http://127.0.0.1:9/dyn/");
  EXPECT_EQ(first["prop tsstat_app_dir"], gu);
  EXPECT_EQ(first["prop tsstat_jre_name"], "jre");
  EXPECT_EQ(first["prop tsstat_launched_from_dynprops"], exe);
  // The switch names the Java side takes out of the application's arguments.
  EXPECT_EQ(first["prop tsstat_repair_parameter"], "-fix");
  EXPECT_EQ(first["prop tsstat_reinstall_parameter"], "<EMPTY>");
  EXPECT_EQ(first.count("prop tsstat_jvm_options_count"), 0u);
  EXPECT_EQ(first["classpath"], gu + "/classes:" + gu + "/lib/extra.jar");
  EXPECT_EQ(first["app_opt"], "yes");
  EXPECT_EQ(first["lso_opt"], "null");
  EXPECT_LE(std::stol(first["maxmem_mb"]), 96);
  // The JVM ran as the JRE's copy of java named after the application.
  struct stat st;
  ASSERT_EQ(stat((jre + "/bin/" + app).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Remembered options come right after the heap option (a later -Xmx wins in the JVM) and
  // replace the App JVM Options.
  std::string error;
  ASSERT_TRUE(WriteLsoFile(master + "/TSApps/JRE-LastSuccessfulOptions-Tessarin-jre-17-complete",
                           {"-Dlso.opt=yes", "-Xmx160m"}, &error));
  std::map<std::string, std::string> second = run("with LSO file");
  EXPECT_EQ(second["lso_opt"], "yes");
  EXPECT_EQ(second["app_opt"], "null");
  EXPECT_GT(std::stol(second["maxmem_mb"]), 96);
  EXPECT_EQ(second["prop tsstat_jvm_options_count"], "2");
  EXPECT_EQ(second["prop tsstat_jvm_options_0"], "-Dlso.opt=yes");
  EXPECT_EQ(second["prop tsstat_jvm_options_1"], "-Xmx160m");
}

// The compatibility test waits for the class and accepts the JRE on status 72 only. The candidate
// is the system's own JRE, as in a search for one.
TEST_F(RealJvm, CompatibilityClassDecidesOnARealJre) {
  testsupport::TempDir dir;
  std::string master = dir / "Tessarin-Compat";
  LaunchFileSpec spec = launchtest::SimpleLaunchSpec("PropsDump");
  spec.class_path = {"classes"};
  struct Case {
    const char* compat_class;
    bool compatible;
  } cases[] = {{"CompatYes", true}, {"NoSuchClass", false}};
  for (const Case& c : cases) {
    testsupport::RemoveTree(master);
    spec.compatibility_class = c.compat_class;
    LayOut(master, spec, false);
    PropertyBlock* block = CreatePropertyBlock();
    char* java = realpath("/usr/bin/java", nullptr);
    ASSERT_NE(java, nullptr);
    testing::internal::CaptureStdout();
    bool compatible = TestJRECompatibility(master.c_str(), block, 0, nullptr,
                                           "Tessarin-Tessarin-7-complete", "", nullptr,
                                           java, "/w");
    std::string log = testing::internal::GetCapturedStdout();
    free(java);
    EXPECT_EQ(compatible, c.compatible) << c.compat_class << "\n" << log;
    DestroyPropertyBlock(block);
  }
}

}  // namespace
