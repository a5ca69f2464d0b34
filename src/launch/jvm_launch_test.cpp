// The JVM command line as the child receives it. The JVM's place is taken here by a small script
// that records its arguments and exits with a chosen status: these tests are about the vector the
// launcher builds; tests/launch_test.cpp starts a real JVM.
#include "launch/jvm_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/launch_properties.h"
#include "launch_file_writer.h"
#include "support/platform_probe.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

// The launched folder is passed by its full name, but the JRE by the short name "jre", which
// PickFolder resolves to the folder below.
constexpr const char kGu[] = "Tessarin-Tessarin-5-complete";
constexpr const char kJre[] = "Tessarin-jre-8-complete";

// Builds a master folder with one updater folder and one private JRE whose bin/java is the
// recording script. The same script serves both launch classes: Compat passes its path as the
// candidate, Updater reaches it through the private JRE. Tests adjust spec_ first, as both helpers
// write the launch file from it on every call.
class JvmLaunch : public testing::Test {
 protected:
  void SetUp() override {
    master_ = dir_ / "Tessarin-App";
    ASSERT_TRUE(MakeDirs(master_ + "/TSApps"));
    ASSERT_TRUE(MakeDirs(master_ + "/" + kGu + "/unrestricted"));
    ASSERT_TRUE(MakeDirs(master_ + "/" + kJre + "/bin"));
    java_ = master_ + "/" + kJre + "/bin/java";
    SetJavaStatus(0);
    // Version 6 makes LaunchJava read every optional part of the launch file, up to the fork
    // entry; tests lower it to reach the older formats.
    spec_.version = 6;
    spec_.main_class = "com.example.Updater";
    spec_.app_name = "My App";
    spec_.compatibility_class = "com.example.Compat";
    spec_.class_path = {"lib/a.jar", "b.jar"};
    spec_.extra_args = {"--extra"};
    spec_.app_jvm_options = {"-Dapp=1", "-Xss2m"};
    block_ = CreatePropertyBlock();
    AddStaticProperty(block_, "app_name", "App");
    g_launch_retry_pause_ms = 0;
  }
  void TearDown() override { DestroyPropertyBlock(block_); }

  // Records one argument per line, the program first. For a script started through its #! line, $0
  // is the path that was executed, so the record shows which binary really ran.
  void SetJavaStatus(int status) {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + argv_file() +
                         "'\nexit " + std::to_string(status) + "\n";
    ASSERT_TRUE(WriteFile(java_, script, 0755));
  }
  std::string argv_file() const { return dir_ / "argv"; }
  void WriteLaunch() {
    std::string error;
    ASSERT_TRUE(WriteLaunchFile(master_ + "/" + kGu + "/TessarinLaunch", spec_, &error)) << error;
  }
  // The name has to match the one LaunchJava composes from its prefix and the picked JRE folder;
  // under another name the options would not be found.
  void WriteLso(const std::vector<std::string>& options) {
    std::string error;
    ASSERT_TRUE(WriteLsoFile(master_ + "/TSApps/JRE-LastSuccessfulOptions-" + kJre, options,
                             &error));
  }

  // Runs the compatibility test with the recording java as candidate.
  bool Compat(std::string* log, std::vector<const char*> args = {"-s"}) {
    WriteLaunch();
    testing::internal::CaptureStdout();
    // The child is waited for in this launch class, so its record is complete once the call
    // returns.
    bool ok = TestJRECompatibility(master_.c_str(), block_, static_cast<int>(args.size()),
                                   const_cast<char**>(args.data()), kGu, "http://127.0.0.1/",
                                   nullptr, java_.c_str(), "/path/wrapper");
    *log = testing::internal::GetCapturedStdout();
    return ok;
  }

  // Launches the updater and waits for the (not waited for) child's record.
  int Updater(std::string* log, std::vector<const char*> args = {}) {
    WriteLaunch();
    // A record left by an earlier launch would end the wait below at once and be taken for this
    // one's.
    unlink(argv_file().c_str());
    testing::internal::CaptureStdout();
    int result = LaunchUpdater(master_.c_str(), block_, static_cast<int>(args.size()),
                               const_cast<char**>(args.data()), kGu, "D", "http://127.0.0.1/d/",
                               "jre", "/path/wrapper");
    *log = testing::internal::GetCapturedStdout();
    // Polls for at most 200 times 20 ms, 4 seconds in all, and not at all when the launch failed
    // and no record can come.
    for (int i = 0; result == 0 && i < 200 && ReadFile(argv_file()).empty(); ++i) usleep(20000);
    return result;
  }

  std::vector<std::string> Argv() { return SplitLines(ReadFile(argv_file())); }

  TempDir dir_;
  std::string master_;
  std::string java_;
  LaunchFileSpec spec_;
  PropertyBlock* block_ = nullptr;
};

TEST_F(JvmLaunch, CompatibilityVectorOrderAndStatus72) {
  SetJavaStatus(72);
  // The two numbers become -Xmx256m and -Xms16m: jvm_stack sets the initial heap, not the thread
  // stack.
  spec_.jvm_mem = 256;
  spec_.jvm_stack = 16;
  std::string log;
  EXPECT_TRUE(Compat(&log, {"-s", "user arg"}));
  std::vector<std::string> argv = Argv();
  std::string gu = master_ + "/" + kGu;
  // The program, two heap options, two app options, -cp with its value, the class, the properties
  // path, one extra argument and two launcher arguments: 1 + 2 + 2 + 2 + 1 + 1 + 1 + 2 = 12.
  ASSERT_EQ(argv.size(), 12u) << log;
  EXPECT_EQ(argv[0], java_);
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  // The properties path is argument 0 of the application, the launcher's own switches last.
  EXPECT_EQ(rest[7].rfind(gu + "/unrestricted/TSLaunchProperties-", 0), 0u) << rest[7];
  // The rest of the file name is not fixed, so once its prefix is checked a placeholder lets the
  // whole vector be compared in one go.
  rest[7] = "<props>";
  EXPECT_EQ(rest, (std::vector<std::string>{"-Xmx256m", "-Xms16m", "-Dapp=1", "-Xss2m", "-cp",
                                            gu + "/lib/a.jar:" + gu + "/b.jar",
                                            "com.example.Compat", "<props>", "--extra", "-s",
                                            "user arg"}));
  EXPECT_NE(log.find("[Extractor] Checking for existing system JRE " + java_ + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("Not a private JRE (no need to check for LSO file)"), std::string::npos);
  // Only the two heap options are in the list at this point, so both counts are 2 and the launch
  // file's own options are added.
  EXPECT_NE(log.find("[Extractor] jvmArgCount:2 emptyArgs:2 so addToJVM:1\n"), std::string::npos);
  EXPECT_NE(log.find("[Extractor] [Launch] ClassPath 1: " + gu + "/b.jar\n"), std::string::npos);
  // The spawn log counts the program as element 0, so -cp is at 5 here but at index 4 of rest.
  EXPECT_NE(log.find("[Extractor][Spawn][5] -cp\n"), std::string::npos);
  // Even the accepting status is reported as a failed launch.
  size_t error = log.find(
      "[ERROR] Attempt to launch app failed with return code 72! (app likely did not launch at "
      "all)\n");
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_NE(log.rfind("***************************\n", error), std::string::npos);
  EXPECT_NE(log.find("***************************\n", error), std::string::npos);
  // This section is opened only for launchclass 0.
  EXPECT_EQ(log.find("Spawn launch"), std::string::npos);
}

TEST_F(JvmLaunch, OtherStatusesAreNotCompatible) {
  // 0 would be success for an ordinary program but does not accept a JRE; 71 is the direct
  // neighbour of the accepting 72.
  for (int status : {0, 1, 71}) {
    SetJavaStatus(status);
    std::string log;
    EXPECT_FALSE(Compat(&log)) << status;
  }
}

TEST_F(JvmLaunch, LaunchFilesBeforeVersion3CannotVouchForAJre) {
  spec_.version = 2;
  SetJavaStatus(72);
  std::string log;
  EXPECT_FALSE(Compat(&log));
  // The script would have exited with 72, so the refusal must come from the version check, which
  // returns -1 before anything is started.
  EXPECT_FALSE(PathExists(argv_file()));
}

TEST_F(JvmLaunch, NoClassPathMeansNoCpPair) {
  // Without heap or app options, four elements remain: the program, the class, the properties path
  // and --extra.
  spec_.class_path.clear();
  spec_.app_jvm_options.clear();
  std::string log;
  Compat(&log, {});
  std::vector<std::string> argv = Argv();
  ASSERT_EQ(argv.size(), 4u) << log;
  EXPECT_EQ(argv[1], "com.example.Compat");
  EXPECT_EQ(argv[3], "--extra");
}

// The options remembered for a private JRE replace the launch file's App JVM Options; an LSO file
// with no entries (or none at all) leaves them in.
TEST_F(JvmLaunch, LsoOptionsTakePrecedenceOverAppJvmOptions) {
  struct Case {
    bool lso_file;
    std::vector<std::string> lso;
    std::vector<std::string> options;
    const char* decision;
  } cases[] = {
      {false, {}, {"-Xmx64m", "-Dapp=1", "-Xss2m"}, "jvmArgCount:1 emptyArgs:1 so addToJVM:1"},
      {true, {}, {"-Xmx64m", "-Dapp=1", "-Xss2m"}, "jvmArgCount:1 emptyArgs:1 so addToJVM:1"},
      {true, {"-Xmx900m", "-Dlso=1"}, {"-Xmx64m", "-Xmx900m", "-Dlso=1"},
       "jvmArgCount:3 emptyArgs:1 so addToJVM:0"},
  };
  // Gives one heap option, so the decision compares against 1. Two remembered options make the
  // count 3, and the launch file's options are skipped; the heap option itself stays in front of
  // them.
  spec_.jvm_mem = 64;
  for (const Case& c : cases) {
    // The cases share one master folder, so the file of an earlier case must go before the next
    // one decides.
    unlink((master_ + "/TSApps/JRE-LastSuccessfulOptions-" + kJre).c_str());
    if (c.lso_file) WriteLso(c.lso);
    std::string log;
    EXPECT_EQ(Updater(&log), 0);
    std::vector<std::string> argv = Argv();
    ASSERT_GE(argv.size(), c.options.size() + 1) << log;
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 1 + c.options.size()),
              c.options);
    EXPECT_EQ(argv[1 + c.options.size()], "-cp");
    EXPECT_NE(log.find(c.decision), std::string::npos) << log;
    EXPECT_EQ(log.find("Skipping option") != std::string::npos, !c.lso.empty());
  }
}

TEST_F(JvmLaunch, UpdaterRunsUnderTheAppNameCopyOfJava) {
  std::string log;
  EXPECT_EQ(Updater(&log, {"-s"}), 0);
  std::string copy = master_ + "/" + kJre + "/bin/My App";
  std::vector<std::string> argv = Argv();
  ASSERT_FALSE(argv.empty()) << log;
  EXPECT_EQ(argv[0], copy);
  EXPECT_EQ(argv.back(), "-s");
  // The first launch made this copy from bin/java. Its name contains a space, which passes through
  // whole because no shell parses the command line.
  EXPECT_EQ(ReadFile(copy), ReadFile(java_));
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(log.find("[Extractor] Using private JRE " + std::string(kJre) + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[Extractor] JRE LSO file is " + master_ +
                     "/TSApps/JRE-LastSuccessfulOptions-" + kJre + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[Extractor] JRE folder is " + master_ + "/" + kJre + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("+++ Start: Spawn launch\n"), std::string::npos);
  EXPECT_NE(log.find("[Extractor] [Launch] Class: com.example.Updater\n"), std::string::npos);

  // A later launch uses the existing copy unchanged.
  std::string marker = "#!/bin/sh\nprintf 'copy\\n' > '" + argv_file() + "'\n";
  // This script records other text than bin/java does, so the record tells which of the two ran.
  // Copying bin/java again would overwrite it and bring back the usual argument record.
  ASSERT_TRUE(WriteFile(copy, marker, 0755));
  EXPECT_EQ(Updater(&log), 0);
  EXPECT_EQ(ReadFile(argv_file()), "copy\n");
}

TEST_F(JvmLaunch, LaunchPropertiesCarryTheLaunchEntries) {
  std::string log;
  EXPECT_EQ(Updater(&log), 0);
  std::vector<std::string> argv = Argv();
  // The updater's properties file stays on disk after the launch, so it can be read here; the
  // compatibility check deletes its own.
  auto props = std::find_if(argv.begin(), argv.end(), [](const std::string& a) {
    return a.find("/unrestricted/TSLaunchProperties-") != std::string::npos;
  });
  ASSERT_NE(props, argv.end()) << log;
  std::string content = ReadFile(*props);
  std::string gu = master_ + "/" + kGu;
  // Key and value are separated by a NUL, so each literal needs its explicit length: 17 + 1 + 1 =
  // 19 for the first. Without it the string would end at the key, and a wrong value would go
  // unnoticed.
  for (std::string entry : {std::string("tsstat_update_url\0D", 19),
                            std::string("tsdyna_update_url\0http://127.0.0.1/d/", 37),
                            std::string("tsstat_app_dir\0", 15) + gu, std::string("tsstat_jre_name\0jre", 19),
                            std::string("tsstat_launched_from_dynprops\0/path/wrapper", 43)}) {
    EXPECT_NE(content.find(entry), std::string::npos) << entry;
  }
}

TEST_F(JvmLaunch, SpawnFailureIsReportedWithMinusOne) {
  if (!testsupport::SpawnReportsExecFailure()) {
    GTEST_SKIP() << "posix_spawn here starts a child that exits 127 instead of failing";
  }
  unlink(java_.c_str());
  spec_.app_name = "java";  // bin/java is the copy name itself, and it is missing
  std::string log;
  EXPECT_EQ(Updater(&log), -1);
  EXPECT_NE(log.find("[ERROR] Attempt to launch app failed with return code -1!"),
            std::string::npos);
}

using JvmLaunchDeathTest = JvmLaunch;

TEST_F(JvmLaunchDeathTest, UnusableLaunchesEndTheRunWithStatus1) {
  std::string log;
  // No private JRE of that name.
  WriteLaunch();
  EXPECT_EXIT(LaunchUpdater(master_.c_str(), block_, 0, nullptr, kGu, "", nullptr, "other",
                            "/w"),
              testing::ExitedWithCode(1), "");
  // A class path element that does not fit its 1000 bytes would leave the JVM without it.
  spec_.class_path = {std::string(990, 'x') + ".jar"};
  // The entry has 994 bytes and would fit alone; the updater folder's path in front of it takes it
  // past the 999 that leave room for the NUL.
  WriteLaunch();
  EXPECT_EXIT(LaunchUpdater(master_.c_str(), block_, 0, nullptr, kGu, "", nullptr, "jre", "/w"),
              testing::ExitedWithCode(1), "");
  // No launch file.
  EXPECT_EXIT(LaunchUpdater(master_.c_str(), block_, 0, nullptr, "Tessarin-Tessarin-9-complete",
                            "", nullptr, "jre", "/w"),
              testing::ExitedWithCode(1), "");
}

TEST_F(JvmLaunchDeathTest, ACommandLineTheSpawnerCannotHoldIsNotStarted) {
  std::vector<std::string> many(600, "arg");
  std::vector<const char*> args;
  // The pointers refer to the strings in many, which must stay unchanged until the launch is done.
  for (const std::string& a : many) args.push_back(a.c_str());
  WriteLaunch();
  // EXPECT_EXIT runs the launch in a child process, so its exit does not end the test run. For
  // launchclass 0 too long a vector exits with 1; a compatibility check would return -1 instead.
  EXPECT_EXIT(LaunchUpdater(master_.c_str(), block_, static_cast<int>(args.size()),
                            const_cast<char**>(args.data()), kGu, "", nullptr, "jre", "/w"),
              testing::ExitedWithCode(1), "");
  // The length is checked before a spawner is created, so the script must have left no record.
  EXPECT_FALSE(PathExists(argv_file()));
}

}  // namespace
