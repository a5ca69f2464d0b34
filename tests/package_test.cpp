// The packing kit as vendors get it: the Debian package that cpack makes from this build folder,
// unpacked with dpkg -x into a temporary folder, packs the example application (its source and
// splash image from the package's own examples, in a configuration written as a vendor would)
// with the unpacked tool alone, run from another folder; the installer it makes then installs and
// starts the application through the launcher as a throwaway user. On a throwaway machine
// (TESSARIN_PACKAGE_INSTALL_TEST=1, as CI sets) the package is also installed with dpkg -i, used
// from /usr/bin, and removed again with dpkg -r.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit_files.h"
#include "support/pack_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::RunResult;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The first program of that name on the usual system folders; "" when there is none.
std::string SystemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (access((folder + name).c_str(), X_OK) == 0) return folder + name;
  }
  return "";
}

RunResult RunTool(const std::vector<std::string>& argv, const std::string& cwd = "",
              int timeout_seconds = 300) {
  testsupport::RunOptions options;
  options.cwd = cwd;
  options.timeout_seconds = timeout_seconds;
  options.drain_seconds = 0;
  return RunProcess(argv, options);
}

std::string Field(const std::string& deb, const std::string& name) {
  RunResult r = RunTool({SystemProgram("dpkg-deb"), "--field", deb, name});
  std::string value = r.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// A vendor's configuration for the example application (its source and splash image from the
// package's examples): an offline installer that carries a JRE and the application and bundles
// the kit's reference updater; no update server (the test talks to none), a fast compression.
const char kExampleConfig[] = R"(app_name = HelloDemo
app_version = 1
gu_version = 1
jre_version = 1
min_splash_ms = 0
install_type = perm_user
silent_parameter = -silent
repair_parameter = -repair
reinstall_parameter = -reinstall
update_url =
skip_system_jre = 1
jre_folder = jre
app_folder = app
splash = splash.png
lzma_preset = 0

[app]
main_class = hello.Hello
class_path = hello.jar

[params]
jre_name = demojre
)";

std::string StageExample(const std::string& doc, const std::string& stage, std::string* error) {
  const std::string path = stage + "/hello.conf";
  if (!WriteFile(path, kExampleConfig) ||
      !WriteFile(stage + "/splash.png", ReadFile(doc + "/examples/splash.png"))) {
    *error = "cannot stage the example in " + stage;
    return "";
  }
  // The application, compiled from the example's source with the system JDK.
  const std::string classes = stage + "/classes";
  RunResult r = RunTool({"/usr/bin/javac", "--release", "8", "-d", classes,
                     doc + "/examples/hello/Hello.java"});
  if (r.exit_status != 0) {
    *error = "javac: " + r.err;
    return "";
  }
  testsupport::MakeDirs(stage + "/app");
  if (!WriteFile(stage + "/manifest", "Implementation-Version: 1\n")) return "";
  r = RunTool({"/usr/bin/jar", "--create", "--file", stage + "/app/hello.jar", "--manifest",
           stage + "/manifest", "-C", classes, "."});
  if (r.exit_status != 0) {
    *error = "jar: " + r.err;
    return "";
  }
  r = RunTool({"/usr/bin/jlink", "--add-modules", "java.base", "--strip-debug", "--no-header-files",
           "--no-man-pages", "--output", stage + "/jre"});
  if (r.exit_status != 0) {
    *error = "jlink: " + r.err;
    return "";
  }
  return path;
}

// Runs the kit's sample release pipeline with settings as environment variables.
RunResult RunPipeline(const std::string& prefix, std::vector<std::string> settings,
                      const std::vector<std::string>& more, const std::string& cwd) {
  settings.insert(settings.end(), more.begin(), more.end());
  testsupport::RunOptions options;
  options.cwd = cwd;
  options.env = settings;
  options.unset_env = {"SIGNING_KEY", "ARCH"};
  options.timeout_seconds = 300;
  options.drain_seconds = 0;
  return RunProcess({"/bin/sh", prefix + "/share/doc/tessarin/examples/release-pipeline.sh"},
                    options);
}

class Package : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"dpkg-deb", "dpkg-shlibdeps", "javac", "jlink"}) {
      if (SystemProgram(program).empty()) {
        GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it): the "
                     << "package cannot be made or used here";
      }
    }
    if (access(TESSARIN_CPACK_COMMAND, X_OK) != 0) {
      GTEST_SKIP() << "cpack is not at " << TESSARIN_CPACK_COMMAND;
    }
  }

  // Makes the package from this build folder into out/; its path, or "" with a failure recorded.
  std::string MakePackage() {
    const std::string out = dir_ / "out";
    RunResult r = RunTool({TESSARIN_CPACK_COMMAND, "-G", "DEB", "-B", out, "--config",
                       testsupport::BuildDir() + "/CPackConfig.cmake"},
                      testsupport::BuildDir());
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    RunResult found = RunTool({"/usr/bin/find", out, "-maxdepth", "1", "-name", "tessarin_*.deb"});
    std::string deb = found.out.substr(0, found.out.find('\n'));
    EXPECT_FALSE(deb.empty()) << r.out << r.err;
    return deb;
  }

  // Builds the example with the kit's tool from an unrelated working folder, then checks the
  // installer and runs it through the launcher's install path; prefix is where the kit lives.
  void PackAndInstallWith(const std::string& prefix) {
    const std::string tool = prefix + "/bin/tessarin-pack";
    const std::string arch = ToolArchitecture();
    const std::string stage = dir_ / ("stage-" + std::to_string(++stages_));
    ASSERT_TRUE(testsupport::MakeDirs(stage));
    std::string error;
    const std::string config = StageExample(prefix + "/share/doc/tessarin", stage, &error);
    ASSERT_FALSE(config.empty()) << error;
    const std::string elsewhere = dir_ / "elsewhere";
    ASSERT_TRUE(testsupport::MakeDirs(elsewhere));

    // The kit's sample release pipeline, with the kit's tool first on PATH, builds, verifies and
    // publishes it and makes a per-channel copy.
    const std::string dist = stage + "/dist";
    const std::string www = stage + "/www";
    const std::string exe = dist + "/hello-installer";
    const std::vector<std::string> settings = {
        "PATH=" + prefix + "/bin:/usr/bin:/bin", "CONFIG=" + config, "DIST_DIR=" + dist,
        "SERVER_DIR=" + www, "NAME=hello-installer", "CHANNELS=beta"};
    // Its exit status tells a missing setting (2) from a failed step (1), and a failed build
    // leaves no installer behind.
    const std::string broken = stage + "/broken.conf";
    std::string broken_config = kExampleConfig;
    broken_config.replace(broken_config.find("app_folder = app"), 16, "app_folder = missing");
    ASSERT_TRUE(WriteFile(broken, broken_config));
    const struct {
      std::vector<std::string> more;
      int status;
      const char* says;
    } failures[] = {
        {{}, 2, "SIGNING_KEY is not set"},
        {{"SIGNING_KEY=" + stage + "/no.key"}, 2, "is not a file"},
        {{"SIGNING_KEY=" + packtest::TestKeyPath(), "CONFIG=" + broken}, 1, "FAILED: build"},
    };
    for (const auto& failure : failures) {
      RunResult r = RunPipeline(prefix, settings, failure.more, elsewhere);
      EXPECT_EQ(r.exit_status, failure.status) << failure.says << "\n" << r.out << r.err;
      EXPECT_TRUE(Contains(r.err, failure.says)) << r.err;
      EXPECT_FALSE(PathExists(exe)) << failure.says;
    }
    RunResult r = RunPipeline(prefix, settings, {"SIGNING_KEY=" + packtest::TestKeyPath()},
                              elsewhere);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(PathExists(www + "/Tessarin-HelloDemo-metadata.txt"));
    r = RunTool({tool, "params", "show", exe + "-beta"});
    EXPECT_TRUE(Contains(r.out, "channel")) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "beta")) << r.out;
    // It wrapped the kit's own launcher (stripped, unlike the build folder's), and bundled the
    // kit's reference updater.
    const std::string launcher = ReadFile(prefix + "/lib/tessarin/" + arch + "/tessarin-launcher");
    ASSERT_FALSE(launcher.empty());
    EXPECT_EQ(ReadFile(exe).compare(0, launcher.size(), launcher), 0)
        << "the installer does not start with the kit's launcher";
    r = RunTool({tool, "inspect", "--verify", "--contents", exe}, elsewhere);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "tessarin-updater.jar")) << r.out;

    // An architecture the kit lacks is refused and names itself; one it has is packed.
    const std::string other = arch == kArchI386 ? kArchX86_64 : kArchI386;
    const bool has_other = PathExists(prefix + "/lib/tessarin/" + other + "/tessarin-launcher");
    r = RunTool({tool, "build", "--arch", other, "--key", packtest::TestKeyPath(), config,
             stage + "/other"},
            elsewhere);
    if (has_other) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_TRUE(Contains(r.err, "packaged without its " + other + " build")) << r.err;
      EXPECT_FALSE(PathExists(stage + "/other"));
    }

    testsupport::ThrowawayUser user;
    ASSERT_TRUE(user.ok());
    const std::string installer = user.home() + "/hello-installer";
    ASSERT_TRUE(WriteFile(installer, ReadFile(exe), 0755));
    testsupport::ChownTree(user.home(), user.uid(), user.gid());
    testsupport::RunOptions options = user.Options();
    options.unset_env = {"DISPLAY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    options.timeout_seconds = 300;
    // The application's JVM shares the launcher's output and ends after it: wait for its end.
    options.drain_seconds = 120;
    r = RunProcess({installer, "-s", "from the package test"}, options);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "[hello] Hello from"))
        << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "[hello] arguments: from the package test")) << r.out;
    const std::string master = user.home() + "/.Tessarin/Tessarin-HelloDemo";
    EXPECT_TRUE(PathExists(master + "/Tessarin-HelloDemo-1-complete/hello.jar"));
    EXPECT_TRUE(PathExists(master + "/Tessarin-Tessarin-1-complete/tessarin-updater"));
  }

  testsupport::TempDir dir_{"tessarin-package-test"};
  int stages_ = 0;
};

TEST_F(Package, UnpackedKitPacksTheExampleThatThenInstalls) {
  const std::string deb = MakePackage();
  ASSERT_FALSE(deb.empty());
  EXPECT_EQ(Field(deb, "Package"), "tessarin");
  EXPECT_EQ(Field(deb, "Version").rfind(TESSARIN_PROJECT_VERSION "-", 0), 0u)
      << Field(deb, "Version");
  EXPECT_FALSE(Field(deb, "Description").empty());
  // The packing tool's libraries, found by dpkg-shlibdeps; nothing for the launchers.
  const std::string depends = Field(deb, "Depends");
  EXPECT_TRUE(Contains(depends, "libc6")) << depends;
  EXPECT_TRUE(Contains(depends, "libstdc++6")) << depends;
  EXPECT_FALSE(Contains(depends, ":i386")) << depends;

  const std::string root = dir_ / "root";
  RunResult r = RunTool({SystemProgram("dpkg-deb"), "-x", deb, root});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string prefix = root + "/usr";
  const std::string arch = ToolArchitecture();
  const std::vector<std::string> files = {
      "/bin/tessarin-pack",
      "/lib/tessarin/" + arch + "/tessarin-launcher",
      "/lib/tessarin/" + arch + "/tessarin-updater",
      "/share/tessarin/tessarin-updater.jar",
      "/share/man/man1/tessarin-pack.1.gz",
      "/share/doc/tessarin/copyright",
      "/share/doc/tessarin/vendors.md",
      "/share/doc/tessarin/examples/release-pipeline.sh"};
  for (const std::string& file : files) {
    EXPECT_TRUE(PathExists(prefix + file)) << file;
  }
  // Nothing in the documentation is executable (the pipeline script runs with "sh").
  struct stat st;
  ASSERT_EQ(stat((prefix + "/share/doc/tessarin/examples/release-pipeline.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  r = RunTool({prefix + "/bin/tessarin-pack", "--version"});
  EXPECT_EQ(r.out, std::string("tessarin-pack ") + TESSARIN_PROJECT_VERSION + " " + arch + "\n");

  PackAndInstallWith(prefix);
}

// Only where the machine is thrown away afterwards: installing a package changes the system for
// everyone on it. The package is removed again, so the machine ends as it began.
TEST_F(Package, InstalledWithDpkgPacksFromAnyFolderAndRemovesCleanly) {
  if (getenv("TESSARIN_PACKAGE_INSTALL_TEST") == nullptr ||
      std::string(getenv("TESSARIN_PACKAGE_INSTALL_TEST")) != "1") {
    GTEST_SKIP() << "installs a system package: runs only with TESSARIN_PACKAGE_INSTALL_TEST=1 "
                 << "(set by CI, whose machine is thrown away)";
  }
  if (geteuid() != 0) GTEST_SKIP() << "dpkg -i needs root";
  if (RunTool({SystemProgram("dpkg-query"), "--show", "--showformat=${Status}", "tessarin"}).out ==
      "install ok installed") {
    GTEST_SKIP() << "a tessarin package is installed already: it is left as it is";
  }
  const std::string deb = MakePackage();
  ASSERT_FALSE(deb.empty());
  std::string machine = RunTool({SystemProgram("dpkg"), "--print-architecture"}).out;
  machine = machine.substr(0, machine.find('\n'));
  if (Field(deb, "Architecture") != machine) {
    GTEST_SKIP() << "the package is for " << Field(deb, "Architecture") << ", this machine's dpkg "
                 << "for " << machine << ": installing it would bring another architecture's "
                 << "libraries onto the machine";
  }
  {
    // Removed again however the steps between end.
    struct Installed {
      ~Installed() {
        RunResult r = RunTool({SystemProgram("dpkg"), "-r", "tessarin"});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
      }
    } installed;
    RunResult r = RunTool({SystemProgram("dpkg"), "-i", deb});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    PackAndInstallWith("/usr");
  }
  EXPECT_FALSE(PathExists("/usr/bin/tessarin-pack"));
  EXPECT_FALSE(PathExists("/usr/lib/tessarin"));
}

}  // namespace
