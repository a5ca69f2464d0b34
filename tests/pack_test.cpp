// The packing tool end to end: tessarin-pack run as a real process builds wrapped executables
// from configuration files, checks and rewrites them, and lays out an update server; the wrapped
// executables are then run as a throwaway user with "-s" and without a display, the online one
// against a real HTTP server on 127.0.0.1 serving the laid-out folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/unarchiver.h"
#include "kit_files.h"
#include "net/remote_files.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/pack_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail_reader.h"
#include "tail_writer.h"
#include "trust/update_metadata.h"
#include "update_files.h"
#include "wrapper_builder.h"

namespace {

using packtest::ConfigText;
using packtest::RunPack;
using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The space in this name passes through the configuration, the archive file names (as in
// "Tessarin-Pack Test-3-archive.p2.l2") and the folder under the user's home, so a change that
// splits or trims names at a space shows up in these tests.
const std::string kApp = "Pack Test";
// How the reference updater starts the payload's application.
const std::string kAppSection = "[app]\nmain_class = com.example.App\nclass_path = app.jar\n";

// An empty part is found in any text, so an expected message must not be empty or the check proves
// nothing.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The payload is made once for the suite and shared by the tests, which read it and don't write to
// it. A test that must change packed files or put links among them calls MakePayload for a tree of
// its own inside dir_. Outputs and configurations go to dir_, which belongs to one test, so
// listings of that folder can be compared exactly.
class PackTool : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The payload is built in the folder suite_ holds, so suite_ has to stay alive until the last
    // test has read from it. It is a pointer so that its lifetime runs from this function to
    // TearDownTestSuite rather than over static initialisation and exit.
    suite_ = new testsupport::TempDir("tessarin-pack");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  // A copy of the tool in kit/ as in a build folder: the launcher and a stand-in reference updater
  // beside it (the launcher stands in for the native updater: a program of the tool's
  // architecture).
  void MakeToolCopy(const std::string& kit) {
    // Making the inner folder also makes kit itself, which the writes below rely on. The result
    // has everything the tool looks for beside itself, for its own architecture only; tests delete
    // single files from it to see what the tool says when one is lacking.
    ASSERT_TRUE(testsupport::MakeDirs(kit + "/reference-updater"));
    ASSERT_TRUE(WriteFile(kit + "/tessarin-pack", ReadFile(testsupport::PackToolPath()), 0755));
    ASSERT_TRUE(WriteFile(kit + "/tessarin-launcher", ReadFile(testsupport::LauncherPath()), 0755));
    ASSERT_TRUE(WriteFile(kit + "/reference-updater/tessarin-updater.jar", "entry point"));
    // The mode matters as well as the bytes: FindsTheReferenceUpdaterAndTheLauncherBesideItself
    // expects a build from this kit to give no warnings, and compares the packed updater with the
    // launcher's bytes.
    ASSERT_TRUE(WriteFile(kit + "/reference-updater/tessarin-updater",
                          ReadFile(testsupport::LauncherPath()), 0755));
  }

  // Writes a configuration file; its path.
  std::string Write(const std::string& config_text) {
    // The counter rises before use, so the first file is config-1 and the second config-2. Tests
    // that list dir_ name these files, and BuildChecksEveryFieldBeforeWritingAnything compares the
    // number of names with configs_, so writing any further file here would break them.
    std::string config = dir_ / ("config-" + std::to_string(++configs_));
    EXPECT_TRUE(WriteFile(config, config_text));
    return config;
  }

  // Writes the configuration and builds exe from it; the tool's result.
  testsupport::RunResult Build(const std::string& config_text, const std::string& exe) {
    // Each call leaves one more configuration file in dir_, whether the build succeeds or is
    // refused. Success isn't checked here, because many callers expect a refusal.
    return RunPack({"build", Write(config_text), exe});
  }

  // The output path is fixed, so a second call in one test would build to the same file. The
  // entries of changes are laid over the default configuration by key, and params adds text to its
  // end, which is how callers append the [app] section.
  std::string BuildOk(const std::map<std::string, std::string>& changes = {},
                      const std::string& params = "") {
    std::string exe = dir_ / "wrapper";
    testsupport::RunResult r = Build(ConfigText(payload_, kApp, changes, params), exe);
    // An ASSERT can't be used in a function that returns a value, so after a failed build the
    // caller still receives the path and carries on; the tool's error text is in the failure
    // message.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return exe;
  }

  // Runs exe as a throwaway user with "-s" and no display; its logged lines.
  std::vector<std::string> RunAsUser(const testsupport::ThrowawayUser& user, const std::string& exe,
                                     const std::string& record, int* status,
                                     const std::vector<std::string>& env = {}) {
    // The test process has created the home and possibly files in it, so ownership is handed over
    // just before the run. Otherwise the launcher, running as the other user, might be unable to
    // write its master folder or the launch record there.
    testsupport::ChownTree(user.home(), user.uid(), user.gid());
    testsupport::RunOptions options = user.Options();
    // With no DISPLAY the launcher can't reach a screen, and without the proxy variables its
    // requests to the local test server can't be diverted by a proxy set in the environment the
    // tests run in.
    options.unset_env = {"DISPLAY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record);
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.drain_seconds = 0;
    testsupport::RunResult r = testsupport::RunProcess({exe, "-s"}, options);
    *status = r.exit_status;
    return tailtest::LoggedLines(r.out);
  }

  // The tool's warnings on standard error, without their prefix.
  static std::vector<std::string> Warnings(const std::string& err) {
    std::vector<std::string> warnings;
    for (const std::string& line : testsupport::SplitLines(err)) {
      // The prefix must stand at the very start of the line: rfind with position 0 looks nowhere
      // else. "tessarin-pack: warning: x" yields "x", while a line that quotes the prefix further
      // on is passed over, as are error lines.
      const std::string prefix = "tessarin-pack: warning: ";
      if (line.rfind(prefix, 0) == 0) warnings.push_back(line.substr(prefix.size()));
    }
    return warnings;
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  // GoogleTest creates a new fixture object for each test, so both this folder and the counter
  // below start afresh and file names from one test can't clash with those of another.
  testsupport::TempDir dir_{"tessarin-pack-test"};
  int configs_ = 0;
};

testsupport::TempDir* PackTool::suite_ = nullptr;
offlinetest::Payload PackTool::payload_;

// The exit status separates two kinds of failure: 2 when the command line itself is wrong, and 1
// when a well-formed command can't do its work. Help that was asked for is a success and goes to
// standard output; usage shown because of a mistake goes to standard error.
TEST_F(PackTool, EveryCommandHasHelpAndUsageErrorsExitWithTwo) {
  for (const char* command :
       {"keygen", "archive", "build", "params", "inspect", "server", "publish"}) {
    testsupport::RunResult help = RunPack({command, "--help"});
    EXPECT_EQ(help.exit_status, 0) << command;
    EXPECT_TRUE(Contains(help.out, std::string("usage: tessarin-pack ") + command)) << command;
    testsupport::RunResult bare = RunPack({command});
    EXPECT_EQ(bare.exit_status, 2) << command << ": " << bare.err;
    EXPECT_TRUE(Contains(bare.err, "usage:")) << command;
  }
  // No arguments at all counts as misuse, although asking for the same help by name succeeds.
  EXPECT_EQ(RunPack({}).exit_status, 2);
  EXPECT_EQ(RunPack({"--help"}).exit_status, 0);
  EXPECT_EQ(RunPack({"frobnicate"}).exit_status, 2);
  // The option is given but its value is missing, which must be caught as misuse rather than taken
  // as an absent key file.
  EXPECT_EQ(RunPack({"archive", "--key"}).exit_status, 2);
  EXPECT_EQ(RunPack({"inspect", "--contents", "x"}).exit_status, 2);  // --contents needs --verify
  // The command line is complete here and only the file is absent, so the status is 1 and not 2.
  EXPECT_EQ(RunPack({"inspect", dir_ / "missing"}).exit_status, 1);

  testsupport::RunResult version = RunPack({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The leading space and the newline pin the architecture as the last word of its line.
  EXPECT_TRUE(Contains(version.out, " " + ToolArchitecture() + "\n")) << version.out;

  // The manual page describes every command the tool lists.
  const std::string manual = ReadFile(std::string(TESSARIN_SOURCE_DIR) + "/docs/tessarin-pack.1");
  const std::string listing = RunPack({"--help"}).out;
  size_t at = listing.find("commands:\n");
  ASSERT_NE(at, std::string::npos) << listing;
  // The walk begins on the line after "commands:" and goes from newline to newline while lines are
  // indented, so the first blank or unindented line ends the list. Commands come from the tool's
  // own output, and a newly listed one is therefore checked against the manual without a change
  // here.
  for (size_t line = listing.find('\n', at) + 1; line < listing.size() && listing[line] == ' ';
       line = listing.find('\n', line) + 1) {
    // A listed line is two spaces, the command, a space and more text. If "  build ..." begins at
    // offset 100, the word begins at 102 and the next space is at 107, so the length is 107 - 100
    // - 2 = 5, giving "build".
    const std::string command = listing.substr(line + 2, listing.find(' ', line + 2) - line - 2);
    // A section heading is either the bare command or a quoted heading that goes on with its
    // arguments. The newline or space after the name is part of the search, so a longer command
    // that merely begins with the same letters doesn't count.
    EXPECT_TRUE(Contains(manual, "\n.SS " + command + "\n") ||
                Contains(manual, "\n.SS \"" + command + " "))
        << "docs/tessarin-pack.1 has no section for the command " << command;
  }
}

TEST_F(PackTool, PacksForTheArchitectureAskedForAndRefusesOneItLacks) {
  const std::string kit = dir_ / "kit";
  MakeToolCopy(kit);
  // This runs the copy in kit, not the tool RunPack starts, because the tool looks for the
  // reference updater and the launchers beside its own executable. Only with the copy does the
  // test control what is found there.
  auto pack = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kit + "/tessarin-pack"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.drain_seconds = 0;
    return testsupport::RunProcess(argv, options);
  };
  const std::string exe = dir_ / "exe";
  // Of the two architectures the tool knows, this is the one it wasn't built for, so the same test
  // works on either build.
  const std::string other = ToolArchitecture() == kArchI386 ? kArchX86_64 : kArchI386;
  const std::string config = dir_ / "bundled.conf";
  // The empty updater_folder and launcher leave both to the tool, which then takes them from the
  // kit. The reference updater needs to know how to start the application, hence the [app]
  // section.
  ASSERT_TRUE(WriteFile(config, ConfigText(payload_, kApp, {{"updater_folder", ""},
                                                            {"launcher", ""}},
                                           kAppSection)));
  // A build folder holds the tool's own architecture only.
  testsupport::RunResult r = pack({"build", "--arch", ToolArchitecture(), config, exe});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The only change from the build that just succeeded is the architecture, so the refusal can't
  // come from the configuration. The missing output shows that the check happens before the file
  // is created.
  r = pack({"build", "--arch", other, config, dir_ / "other"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "the reference updater for " + other + " is not at")) << r.err;
  EXPECT_FALSE(PathExists(dir_ / "other"));
  r = pack({"publish", "--arch", other, config, dir_ / "server"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "the reference updater for " + other)) << r.err;
  EXPECT_TRUE(Contains(r.err, "nothing was published")) << r.err;
  // A name outside the two known architectures is a mistake on the command line, so the status is
  // 2. A known architecture whose files are lacking gives 1, as above.
  r = pack({"build", "--arch", "sparc", config, dir_ / "other"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_TRUE(Contains(r.err, "unknown launcher architecture \"sparc\": give i386 or x86_64"))
      << r.err;

  // A launcher given by hand must be of the architecture asked for, and of the bundled native
  // updater's.
  r = RunPack({"build", "--arch", other, "--launcher", testsupport::LauncherPath(),
               Write(ConfigText(payload_, kApp)), dir_ / "other"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "the launcher " + testsupport::LauncherPath() + " is an " +
                              ToolArchitecture() + " program, not an " + other + " one"))
      << r.err;
  // A shell script is executable but has no ELF header to name a machine, so it fits neither
  // architecture even though no --arch was given.
  const std::string script = dir_ / "script";
  ASSERT_TRUE(WriteFile(script, "#!/bin/sh\n", 0755));
  r = pack({"build", "--launcher", script, config, dir_ / "other"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "is no i386 or x86_64 program")) << r.err;
  EXPECT_FALSE(PathExists(dir_ / "other"));
}

// The two builds use separate configuration files with the same text and write to different names,
// so neither the configuration's path, the output's path nor the time of the build may find its
// way into the bytes.
TEST_F(PackTool, SameInputsBuildByteIdenticalExecutables) {
  std::string config = ConfigText(payload_, kApp);
  ASSERT_EQ(Build(config, dir_ / "first").exit_status, 0);
  ASSERT_EQ(Build(config, dir_ / "second").exit_status, 0);
  std::string first = ReadFile(dir_ / "first");
  // Two empty or cut-off reads would also compare equal, so the size is checked before the
  // comparison.
  ASSERT_GT(first.size(), 1000u);
  // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both binaries when they
  // differ.
  EXPECT_TRUE(first == ReadFile(dir_ / "second"));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "first").c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field. The wrapper has to come
  // out executable without a separate chmod.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Nothing of the build's work is left beside the output.
  EXPECT_EQ(offlinetest::ListNames(dir_.path()),
            (std::vector<std::string>{"config-1", "config-2", "first", "second"}));
}

TEST_F(PackTool, BuildChecksEveryFieldBeforeWritingAnything) {
  const std::string url = "http://127.0.0.1:8080/updates/";
  // A case is the default configuration with one thing wrong: changes replaces values by key and
  // params adds lines to the [params] section. The message need only be part of the tool's error
  // text.
  struct Case {
    const char* why;
    std::map<std::string, std::string> changes;
    std::string params;
    const char* message;
  };
  // The cases sit on the edges of the checks. 2147483648 is 2^31, one more than a signed 32-bit
  // number holds. "-S" collides with the launcher's "-s", and "-again" with "-AGAIN", because
  // switches are compared without regard to case. The default configuration already sets jre_name,
  // so one added line makes it a duplicate. Update URLs are judged together with what the wrapper
  // carries: without a JRE or an application it must name a real server.
  const std::vector<Case> cases = {
      {"version with a letter", {{"app_version", "3a"}}, "", "not a decimal version"},
      {"version beyond 32 bits", {{"gu_version", "2147483648"}}, "", "not a decimal version"},
      {"unknown install type", {{"install_type", "perm_everyone"}}, "", "unknown install type"},
      {"field longer than its maximum", {{"repair_parameter", std::string(20, 'r')}}, "",
       "Repair Parameter"},
      {"skip flag that reads as its opposite", {{"skip_system_jre", "0"}}, "", "skip_system_jre"},
      {"flag neither 0 nor 1", {{"can_override_splash", "yes"}}, "", "can_override_splash"},
      {"minimum splash time not a number", {{"min_splash_ms", "1.5s"}}, "", "min_splash_ms"},
      {"switch that is the launcher's own", {{"silent_parameter", "-S"}}, "", "launcher's own"},
      {"two switches alike", {{"repair_parameter", "-again"}, {"reinstall_parameter", "-AGAIN"}},
       "", "are the same"},
      {"update URL of another scheme", {{"update_url", "ftp://example.org/"}}, "", "http"},
      {"dynamic URL without the property", {{"update_url", "D"}}, "", "[params] section"},
      {"sentinel for a wrapper without a JRE",
       {{"jre_folder", ""}, {"jre_version", ""}, {"update_url", kSentinelUpdateUrl}}, "",
       "names no update server"},
      {"no update server for an online wrapper", {{"app_folder", ""}, {"app_version", ""}}, "",
       "names no update server"},
      {"dynamic sentinel for an online wrapper",
       {{"app_folder", ""}, {"app_version", ""}, {"update_url", "D"}},
       std::string("update_url = ") + kSentinelUpdateUrl + "\n", "names no update server"},
      {"public key of another key", {{"public_key", std::string(1100, 'A')}}, "",
       "does not belong"},
      {"splash that is not a PNG", {{"splash", payload_.cacerts}}, "", "not a PNG"},
      {"missing application folder", {{"app_folder", dir_ / "nowhere"}}, "", "not a folder"},
      {"unknown key", {{"app_versoin", "3"}}, "", "unknown key"},
      {"property given twice", {}, "jre_name = other\n", "given twice"},
      {"missing key file", {{"signing_key", dir_ / "no.key"}}, "", "no.key"},
  };
  for (const Case& c : cases) {
    std::string exe = dir_ / "refused";
    testsupport::RunResult r = Build(ConfigText(payload_, kApp, c.changes, c.params), exe);
    EXPECT_EQ(r.exit_status, 1) << c.why;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.why << ": " << r.err;
    EXPECT_FALSE(PathExists(exe)) << c.why;
    // Each case has added one configuration file and nothing else, so after the third case the
    // folder must hold three names. A temporary file left behind by a refused build would raise
    // the count, even if the output itself is absent.
    EXPECT_EQ(offlinetest::ListNames(dir_.path()).size(), static_cast<size_t>(configs_)) << c.why;
  }
  // A real server URL makes an online wrapper fine.
  EXPECT_EQ(Build(ConfigText(payload_, kApp,
                             {{"app_folder", ""}, {"app_version", ""}, {"update_url", url}}),
                  dir_ / "online")
                .exit_status,
            0);
}

// The intact wrapper is checked first, so the failure later in the test can be put down to the one
// byte changed in between.
TEST_F(PackTool, VerifyListsEveryEntryAndNamesTheArchiveWithAFlippedByte) {
  std::string exe = BuildOk();
  testsupport::RunResult r = RunPack({"inspect", "--verify", "--contents", exe});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // The spaces are part of what is expected, as they are the report's columns. Three archives are
  // signed and counted in the summary; the splash image is listed too but carries no signature, so
  // it neither passes nor fails.
  for (const char* line :
       {"  ok    Tessarin-Tessarin-5-archive.p2.l2: signature valid",
        "  ok    Tessarin-jre-8-archive.p2.l2: signature valid",
        "  ok    Tessarin-Pack Test-3-archive.p2.l2: signature valid",
        "  -     nativesplash.png: not an archive (not signed)",
        "all 3 archive signatures valid", "        file             21  app.jar",
        "        file             16  lib/helper.jar", "        folder            0  lib"}) {
    EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
  }

  // One byte in the middle of the JRE's archive, then one in the application's last byte.
  WrappedExecutableInfo info;
  std::string error;
  ASSERT_TRUE(ReadWrappedExecutable(exe, &info, &error)) << error;
  // The count is asserted before entry 4 is used, and the path of that entry just after, so a
  // change in the tail's order stops the test here rather than damaging some other entry.
  ASSERT_EQ(info.entries.size(), 7u);
  const TailEntryInfo& jre = info.entries[4];
  ASSERT_EQ(jre.path, "Tessarin-jre-8-archive.p2.l2");
  // Half the length past data_offset lies well inside the archive's own bytes. The headers around
  // it stay whole, so the tail can still be read and the neighbouring archives still verify; only
  // the JRE may fail.
  ASSERT_TRUE(packtest::FlipByte(exe, jre.data_offset + jre.length / 2));
  r = RunPack({"inspect", "--verify", exe});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.out, "  FAIL  Tessarin-jre-8-archive.p2.l2: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  ok    Tessarin-Tessarin-5-archive.p2.l2")) << r.out;
  EXPECT_TRUE(Contains(r.err, "signature check failed")) << r.err;
  // The summary must go as soon as one archive fails, even though the other two are still reported
  // as ok.
  EXPECT_FALSE(Contains(r.out, "all 3 archive signatures valid"));
}

TEST_F(PackTool, InspectNamesTheGlibcFloorOfTheLauncherInside) {
  // What readelf says of the launcher that was wrapped: its highest GLIBC_ version by sort -V
  // (packed relative relocations counting as glibc 2.36) and its machine.
  testsupport::RunResult readelf = testsupport::RunProcess(
      {"/bin/sh", "-c",
       "LC_ALL=C readelf -V -W \"$0\" | sed -n '/^Version needs/,/^$/p' | "
       "grep -o 'Name: GLIBC_[0-9A-Z_.]*' | cut -c7- | sed 's/^GLIBC_ABI_DT_RELR$/GLIBC_2.36/' | "
       "grep '^GLIBC_[0-9.]*$' | sort -Vu | tail -n 1; LC_ALL=C readelf -h \"$0\" | grep Machine:",
       testsupport::LauncherPath()});
  // The shell receives the launcher's path as $0, which avoids quoting it inside the script. The
  // pipeline should leave two lines, the highest glibc version and the Machine line. Sorting by
  // version matters: as plain text 2.4 would come after 2.34.
  std::vector<std::string> lines = testsupport::SplitLines(readelf.out);
  // The status is that of the last command only, so the number of lines is checked as well.
  // Without readelf there is nothing to compare with, and the test is skipped rather than failed.
  if (readelf.exit_status != 0 || lines.size() != 2) GTEST_SKIP() << "no readelf: " << readelf.err;
  // "GLIBC_" is six characters, so "GLIBC_2.34" becomes "2.34", the form the report uses.
  const std::string floor = lines[0].substr(strlen("GLIBC_"));
  const std::string machine = Contains(lines[1], "X86-64") ? "x86-64" : "i386";

  std::string exe = BuildOk();
  testsupport::RunResult r = RunPack({"inspect", exe});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "launcher: " + machine + ", runs on glibc " + floor +
                                  " or later (highest symbol version "))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  needs: ") && Contains(r.out, " libc.so.6")) << r.out;
  EXPECT_EQ(r.out.rfind("launcher: ", 0), 0u) << r.out;  // the report opens with it

  // The same tail behind other images. The packing tool links the shared C++ runtime (only the
  // launcher and the native updater link it statically): as a launcher it gets a warning. An
  // image that is no ELF program costs one line, not the report.
  WrappedExecutableInfo info;
  std::string error;
  ASSERT_TRUE(ReadWrappedExecutable(exe, &info, &error)) << error;
  // Everything from the tail marker to the end of the file is kept and the launcher before it
  // dropped. Put after another image, it forms a wrapper again, because inspect finds the tail by
  // its marker and not through the image's ELF headers.
  const std::string tail = ReadFile(exe).substr(info.tail_marker_offset);
  const std::string cxx = dir_ / "cxx-wrapper";
  ASSERT_TRUE(WriteFile(cxx, ReadFile(testsupport::PackToolPath()) + tail));
  r = RunPack({"inspect", cxx});
  // The shared runtime is only a warning: the report is complete and the status stays 0. The
  // runtime line is on standard output and the warning on standard error, so both streams are
  // checked.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "\n  compiler runtime: libstdc++.so.6 (GLIBCXX_")) << r.out;
  EXPECT_TRUE(Contains(r.err,
                       "tessarin-pack: warning: the launcher needs the shared compiler "
                       "runtime (libstdc++.so.6 (GLIBCXX_"))
      << r.err;
  const std::string script = dir_ / "script-wrapper";
  // The script is 10 bytes long, so the tail marker begins at byte 10. The static fields must
  // follow straight after the line about the unreadable launcher.
  ASSERT_TRUE(WriteFile(script, "#!/bin/sh\n" + tail));
  r = RunPack({"inspect", script});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out,
                       "launcher: cannot be read as an ELF program: not an ELF image\n"
                       "static fields:\n"))
      << r.out;
}

// The block is edited inside a finished wrapper, then read back twice: by the tool itself and by
// the launcher that runs from the same file. Agreement between the tool's own commands alone would
// not show that the launcher understands what was written.
TEST_F(PackTool, ParamsRoundTripReachesTheLauncherAndARefusedBlockLeavesTheFile) {
  std::string exe = BuildOk();
  testsupport::RunResult r = RunPack({"params", "set", exe, "greeting", "hello there", "mode", "x"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = RunPack({"params", "show", exe});
  // jre_name comes from the configuration and keeps its place at the front; new properties follow
  // in the order given, and the value with a space stays whole.
  EXPECT_EQ(r.out, "jre_name=jre\ngreeting=hello there\nmode=x\n");
  ASSERT_EQ(RunPack({"params", "remove", exe, "mode"}).exit_status, 0);
  ASSERT_EQ(RunPack({"params", "set", exe, "greeting", "hi"}).exit_status, 0);
  r = RunPack({"params", "show", exe});
  // Setting a name that exists replaces its value and adds no second line, and removing the last
  // property leaves the earlier ones as they were.
  EXPECT_EQ(r.out, "jre_name=jre\ngreeting=hi\n");

  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  int status = -1;
  std::vector<std::string> lines = RunAsUser(user, exe, user.home() + "/launched", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(HasLine(lines, "+++ Processing 2 dynamic properties"));
  // The launcher counts properties from 0: jre_name is number 0 and greeting number 1, which makes
  // the two announced in the line before. The brackets in the log show that the value has no stray
  // characters around it.
  EXPECT_TRUE(HasLine(lines, "[DynProps] Dynamic Param 1: greeting=[hi]"));
  EXPECT_TRUE(HasLine(lines, "[DynProps] JRE name from dynamic launch properties is jre"));

  // A value larger than the whole region does not fit: refused, the file unchanged.
  std::string before = ReadFile(exe);
  std::string big = dir_ / "big-value";
  ASSERT_TRUE(WriteFile(big, std::string(205000, 'v')));
  r = RunPack({"params", "set-file", exe, "splash_image", big});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "file left unchanged")) << r.err;
  // The whole file is compared, as a partly rewritten block would leave a wrapper that no longer
  // starts. The listing below also shows that no temporary copy stays beside it.
  EXPECT_TRUE(before == ReadFile(exe));
  EXPECT_EQ(offlinetest::ListNames(dir_.path()),
            (std::vector<std::string>{"big-value", "config-1", "wrapper"}));
}

TEST_F(PackTool, ArchiveCommandIsDeterministicAndMarksPackedFiles) {
  std::string folder = dir_ / "tree";
  ASSERT_TRUE(testsupport::MakeDirs(folder + "/lib"));
  ASSERT_TRUE(WriteFile(folder + "/lib/a.jar.pack", "pack200 bytes"));
  ASSERT_TRUE(WriteFile(folder + "/readme.txt", "plain"));
  const std::string key = packtest::TestKeyPath();
  // Two archives are made from one folder under different names, so neither the output's name nor
  // the time of the run may enter the bytes. The path after --packed is relative to the folder,
  // and the ".pack" ending is dropped from the entry's name.
  for (const char* name : {"one.p2.l2", "two.p2.l2"}) {
    testsupport::RunResult r = RunPack({"archive", "--key", key, "--packed", "lib/a.jar.pack",
                                        "--preset", "1", folder, dir_ / name});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  std::string one = ReadFile(dir_ / "one.p2.l2");
  EXPECT_TRUE(one == ReadFile(dir_ / "two.p2.l2"));

  // Unpacked the way the launcher does: the packed entry lib/a.jar goes through unpack200 (here
  // a stand-in that copies its input to its target).
  std::string unpack200 = dir_ / "unpack200";
  ASSERT_TRUE(WriteFile(unpack200, "#!/bin/sh\ncp \"$1\" \"$2\"\n", 0755));
  std::string out = dir_ / "out";
  ASSERT_TRUE(testsupport::MakeDirs(out));
  // The key in force and unpack200Path are global state of this process. In a child the changes
  // disappear when it exits, so they can't leak into later tests, and a crash while unpacking is
  // reported as a failed status.
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    testsupport::ScopedArchiveKey key_in_force(testsupport::TestPublicKey());
    // The size of the array bounds the copy and leaves room for the terminating zero; a longer
    // path would be cut short.
    snprintf(unpack200Path, sizeof unpack200Path, "%s", unpack200.c_str());
    testsupport::ExtractThroughPipeline(one, out);
  });
  EXPECT_EQ(child.exit_status, 0) << child.output;
  EXPECT_EQ(ReadFile(out + "/readme.txt"), "plain");
  EXPECT_EQ(ReadFile(out + "/lib/a.jar"), "pack200 bytes") << child.output;
  // Only the unpacked jar may remain: the packed form it was made from must not stay beside it.
  EXPECT_EQ(offlinetest::ListNames(out + "/lib"), std::vector<std::string>{"a.jar"});

  // Everything but the packed path is valid here. A name that matches no file in the folder is an
  // error that names it, not something to pass over, and no archive is left behind.
  testsupport::RunResult r = RunPack(
      {"archive", "--key", key, "--packed", "lib/missing.pack", folder, dir_ / "three.p2.l2"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "lib/missing.pack")) << r.err;
  EXPECT_FALSE(PathExists(dir_ / "three.p2.l2"));
}

TEST_F(PackTool, ServerFolderServesAnOnlineInstall) {
  std::string jre = dir_ / "download-jre";
  ASSERT_TRUE(offlinetest::MakeStandInJre(jre));
  std::string root = dir_ / "server";
  testsupport::RunResult r =
      RunPack({"server", "--key", packtest::TestKeyPath(), "--preset", "1", root, "jre", "8", jre});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(offlinetest::ListNames(root),
            (std::vector<std::string>{"Tessarin-jre-8-archive.p2.l2", "Tessarin-jre-metadata.txt",
                                      "Tessarin-jre-version.txt"}));
  EXPECT_EQ(ReadFile(root + "/Tessarin-jre-version.txt"), "8\n");

  // The server has to be up before the wrapper is built, because its URL is written into the
  // wrapper's configuration.
  testsupport::HttpServer server(root);
  ASSERT_TRUE(server.ok());
  // The wrapper carries neither a JRE nor an application, and skip_system_jre keeps the launcher
  // from settling for a Java already on the machine. It can then only start by downloading the JRE
  // from the folder laid out above.
  std::string exe = BuildOk({{"jre_folder", ""}, {"jre_version", ""}, {"app_folder", ""},
                             {"app_version", ""}, {"skip_system_jre", "1"},
                             {"update_url", server.url()}});
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  std::string record = user.home() + "/launched";
  int status = -1;
  std::vector<std::string> lines = RunAsUser(user, exe, record, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(HasLine(lines, "[JREDownload] JRE Version is 8"));
  std::string master = user.home() + "/.Tessarin/Tessarin-" + kApp;
  EXPECT_TRUE(PathExists(launchtest::VersionFolder(master, "jre", "8") + "/lib/modules"));
  // The launcher may exit before the program it started has written its record, so the test waits
  // for the file instead of reading it at once.
  std::string launched = launchtest::WaitForFile(record, 5000);
  EXPECT_TRUE(Contains(launched, "com.example.Updater")) << launched;

  // A bad component is refused before anything is written.
  r = RunPack({"server", "--key", packtest::TestKeyPath(), dir_ / "server2", "my-jre", "8", jre});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(PathExists(dir_ / "server2"));
}

TEST_F(PackTool, KeygenWritesTheThreeFormsAndNeverOverwrites) {
  std::string name = dir_ / "fresh";
  testsupport::RunResult r = RunPack({"keygen", name}, 600);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((name + ".key").c_str(), &st), 0);
  // The private key must be readable and writable by its owner alone, whatever else keygen writes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(name + ".pub.der").size(), 550u);
  std::string hex = ReadFile(name + ".pub.hex");
  // The hex form is the DER form written out: 550 bytes give 2 * 550 = 1100 digits, and a newline
  // makes 1101. The first character that isn't an upper-case hex digit must therefore be the
  // newline at position 1100.
  ASSERT_EQ(hex.size(), 1101u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), 1100u);

  // The new key signs a wrapper whose tail carries its public key.
  std::string exe = BuildOk({{"signing_key", name + ".key"}});
  WrappedExecutableInfo info;
  std::string error;
  ASSERT_TRUE(ReadWrappedExecutable(exe, &info, &error)) << error;
  // The field in the tail has no newline, so one is added before it is compared with the file.
  EXPECT_EQ(info.fields.public_key + "\n", hex);
  EXPECT_EQ(RunPack({"inspect", "--verify", exe}).exit_status, 0);

  std::string before = ReadFile(name + ".key");
  // The name is the same as in the first run, so the key file is already there. Overwriting it
  // would lose the only copy of a private key that wrappers are signed with, so its bytes are
  // compared as well as the status.
  r = RunPack({"keygen", name});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "exists")) << r.err;
  EXPECT_TRUE(before == ReadFile(name + ".key"));
}

TEST_F(PackTool, RefusesLauncherImagesThatHoldOrHideAMarker) {
  const std::string wrapped = BuildOk();
  const std::string launcher = ReadFile(testsupport::LauncherPath());
  const std::string with_params = dir_ / "with-params";
  // The marker is followed by more text, so it has to be found anywhere in the image and not just
  // at its end.
  ASSERT_TRUE(WriteFile(with_params, launcher + ParamsMarkerBytes() + "more", 0755));
  const std::string partial = dir_ / "partial";
  // In a wrapped file the tail marker comes directly after the image. These 20 bytes would then
  // stand right in front of the complete marker, and a search that starts matching on them could
  // run past the real one.
  ASSERT_TRUE(WriteFile(partial, launcher + TailMarkerBytes().substr(0, 20), 0755));
  // Each pair is an image and the reason given for refusing it. The first image is a complete
  // wrapper from BuildOk, which already has a tail; wrapping it again would give a file with two.
  const std::pair<std::string, std::string> cases[] = {
      {wrapped, "is already a wrapped executable"},
      {with_params, "holds the Params marker"},
      {partial, "ends in the first 20 bytes of the tail marker"},
  };
  for (const auto& [image, message] : cases) {
    SCOPED_TRACE(image);
    std::string exe = dir_ / "refused";
    testsupport::RunResult r = Build(ConfigText(payload_, kApp, {{"launcher", image}}), exe);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(Contains(r.err, "the launcher image " + image)) << r.err;
    EXPECT_TRUE(Contains(r.err, message)) << r.err;
    EXPECT_FALSE(PathExists(exe));
  }
}

TEST_F(PackTool, RefusesTailFilesHoldingAMarkerNamingTheFile) {
  // key is the configuration entry that will point to the file, bytes is what the file holds, and
  // message has one %s where the file's path belongs.
  struct Case {
    const char* key;
    std::string bytes;
    std::string message;
  };
  // The first file starts as a real PNG, so it gets past the check for the image format and is
  // refused for the marker alone. In the second, "store" is five bytes long, so the marker begins
  // at byte 5, counted from 0.
  const std::vector<Case> cases = {
      {"splash", offlinetest::SplashPngBytes() + ParamsMarkerBytes(),
       "the splash image %s holds the Params marker"},
      {"cacerts", "store" + ParamsMarkerBytes() + "store", "the certificate store %s holds the "
                                                            "Params marker (at byte 5)"},
      {"cacerts", TailMarkerBytes(), "the certificate store %s holds the tail marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string file = dir_ / "marked";
    ASSERT_TRUE(WriteFile(file, c.bytes));
    std::string message = c.message;
    // The two characters of %s are replaced by the path. The search must succeed, so a new case
    // needs the placeholder in its message.
    message.replace(message.find("%s"), 2, file);
    std::string exe = dir_ / "refused";
    testsupport::RunResult r = Build(ConfigText(payload_, kApp, {{c.key, file}}), exe);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(Contains(r.err, message)) << r.err;
    EXPECT_FALSE(PathExists(exe));
  }
}

TEST_F(PackTool, WarnsOncePerFileArchivesCannotCarryAndStrictRefuses) {
  // A folder with one file of each kind, packed bare (archive, server), and an application with
  // the same two files, whose descriptor lists the executable (build, publish).
  const std::string odd = dir_ / "odd";
  ASSERT_TRUE(testsupport::MakeDirs(odd + "/bin"));
  ASSERT_TRUE(WriteFile(odd + "/bin/run.sh", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(WriteFile(odd + "/empty", ""));
  const std::string app = dir_ / "app";
  ASSERT_TRUE(offlinetest::MakeAppFolder(app));
  ASSERT_TRUE(testsupport::MakeDirs(app + "/bin"));
  ASSERT_TRUE(WriteFile(app + "/bin/run.sh", "#!/bin/sh\n", 0755));
  ASSERT_TRUE(WriteFile(app + "/empty", ""));
  const std::string config = dir_ / "app.conf";
  ASSERT_TRUE(WriteFile(config, ConfigText(payload_, kApp, {{"app_folder", app}}, kAppSection)));
  const std::string key = packtest::TestKeyPath();
  // The bare folder gives two warnings and the application only one, because its descriptor
  // records that bin/run.sh is executable. A descriptor can't help an empty file, so that warning
  // appears for both.
  const std::string bare_empty = odd + "/empty is empty: it will not be installed";
  const std::string bare_exec = odd + "/bin/run.sh is executable, but will install without its "
                                "execute bit";
  const std::string app_empty = "application: " + app + "/empty is empty";
  // output is a file that exists only once the command has finished its work. For server and
  // publish this is a version file, which tells whether anything was released into the folder.
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "--strict" goes in front of them
    std::string output;
    std::vector<std::string> warnings;  // their beginnings
  };
  const std::vector<Case> cases = {
      {"archive", {"--key", key, "--preset", "0", odd, dir_ / "odd.p2.l2"}, dir_ / "odd.p2.l2",
       {bare_empty, bare_exec}},
      {"server", {"--key", key, "--preset", "0", dir_ / "www", "odd", "1", odd},
       dir_ / "www/Tessarin-odd-version.txt", {bare_empty, bare_exec}},
      {"build", {config, dir_ / "exe"}, dir_ / "exe", {app_empty}},
      {"publish", {config, dir_ / "published"}, dir_ / "published/Tessarin-Tessarin-version.txt",
       {app_empty}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The strict run comes first, while the output can't exist yet, so its absence shows that
    // nothing was written. Run the other way round, the file from the permissive run would still
    // be there.
    std::vector<std::string> args = {c.name, "--strict"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::RunResult r = RunPack(args);
    EXPECT_EQ(r.exit_status, 1);
    // The count and the verb have to agree: two warnings give "2 files do not install as it is"
    // and one gives "1 file does not install as it is".
    EXPECT_TRUE(Contains(r.err, std::to_string(c.warnings.size()) +
                                    (c.warnings.size() == 1 ? " file does" : " files do") +
                                    " not install as it is"))
        << r.err;
    EXPECT_FALSE(PathExists(c.output));

    // Element 0 is the command and element 1 is "--strict", so this leaves the same command
    // without it.
    args.erase(args.begin() + 1);
    r = RunPack(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> warnings = Warnings(r.err);
    // The sizes must match before the loop uses one index for both lists. The order counts too:
    // the empty file is reported before the executable one, and a repeated warning would fail
    // here.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << r.err;
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
    }
    EXPECT_TRUE(PathExists(c.output));
  }
}

TEST_F(PackTool, PublishLaysOutTheTailsArchivesAndNeverGoesBackUnlessForced) {
  const std::string root = dir_ / "www";
  auto publish = [&](const std::string& app_version, bool force) {
    std::string config = dir_ / ("publish-" + app_version + ".conf");
    EXPECT_TRUE(WriteFile(config, ConfigText(payload_, kApp, {{"app_version", app_version}},
                                             kAppSection)));
    std::vector<std::string> args = {"publish", config, root};
    // The option goes between the command and its arguments, at index 1. The version is part of
    // the configuration's name, so forced and unforced runs of one version share a file with the
    // same text.
    if (force) args.insert(args.begin() + 1, "--force");
    return RunPack(args);
  };
  testsupport::RunResult r = publish("3", false);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The complete output is compared because its order matters: all three components are compressed
  // before the first is written, so a failure while compressing leaves the served folder as it
  // was.
  EXPECT_EQ(r.out,
            "Tessarin 5: compressing (no record of an earlier archive)\n"
            "jre 8: compressing (no record of an earlier archive)\n"
            "Pack Test 3: compressing (no record of an earlier archive)\n"
            "Tessarin 5: archive written, metadata written, version file written\n"
            "jre 8: archive written, metadata written, version file written\n"
            "Pack Test 3: archive written, metadata written, version file written\n");
  // Three components with an archive, a metadata file and a version file each make nine names, and
  // the folder of records makes ten.
  EXPECT_EQ(offlinetest::ListNames(root),
            (std::vector<std::string>{
                ".tessarin-pack-records", "Tessarin-Pack Test-3-archive.p2.l2",
                "Tessarin-Pack Test-metadata.txt",
                "Tessarin-Pack Test-version.txt", "Tessarin-Tessarin-5-archive.p2.l2",
                "Tessarin-Tessarin-metadata.txt", "Tessarin-Tessarin-version.txt",
                "Tessarin-jre-8-archive.p2.l2", "Tessarin-jre-metadata.txt",
                "Tessarin-jre-version.txt"}));
  EXPECT_EQ(ReadFile(root + "/Tessarin-Pack Test-version.txt"), "3\n");

  // The same archives as a build of the same configuration carries in its tail.
  std::string exe = BuildOk({}, kAppSection);
  // Building and publishing must produce the same bytes, so that an archive carried in a wrapper
  // and one fetched from the server are interchangeable.
  for (const char* name : {"Tessarin-Tessarin-5-archive.p2.l2", "Tessarin-jre-8-archive.p2.l2",
                           "Tessarin-Pack Test-3-archive.p2.l2"}) {
    EXPECT_TRUE(ReadFile(root + "/" + name) == packtest::TailEntryBytes(exe, name)) << name;
  }
  auto files = packtest::ArchiveFiles(ReadFile(root + "/Tessarin-Pack Test-3-archive.p2.l2"));
  EXPECT_TRUE(Contains(files["TessarinDescriptor"],
                       "\nmain_class=com.example.App\nclass_path=app.jar\n"))
      << files["TessarinDescriptor"];

  r = publish("3", false);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Pack Test 3: archive unchanged, metadata unchanged, version file unchanged")) << r.out;
  r = publish("2", false);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "Pack Test version 2 is lower than the published version 3"))
      << r.err;
  EXPECT_FALSE(PathExists(root + "/Tessarin-Pack Test-2-archive.p2.l2"));
  // The configuration is the one just refused; with --force the lower version goes out, and the
  // output still names the version it replaced.
  r = publish("2", true);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Pack Test 2: archive written, metadata written, version file written (was 3)"))
      << r.out;
  EXPECT_EQ(ReadFile(root + "/Tessarin-Pack Test-version.txt"), "2\n");
  // Nothing of the staging is left in the served folder, only the records of the archives.
  EXPECT_EQ(offlinetest::ListNames(root).size(), 11u);
}

// Publishing again reuses each archive whose files, key and compression are those of the archive
// on the server (even under a new version's name): the same bytes, and no compression. A changed
// file compresses its component again, and an archive damaged on the server is compressed again
// and put back as it was.
TEST_F(PackTool, PublishReusesUnchangedArchivesAndPutsBackADamagedOne) {
  // The test edits a file of the application later on, so it can't use the payload shared by the
  // suite.
  offlinetest::Payload own;
  ASSERT_TRUE(offlinetest::MakePayload(dir_ / "own", &own));
  const std::string root = dir_ / "www";
  auto publish = [&](const std::string& app_version) {
    return RunPack({"publish",
                    Write(ConfigText(own, kApp, {{"app_version", app_version}}, kAppSection)),
                    root});
  };
  const std::string updater = "Tessarin-Tessarin-5-archive.p2.l2";
  const std::string jre = "Tessarin-jre-8-archive.p2.l2";
  auto app = [](const std::string& version) {
    return "Tessarin-Pack Test-" + version + "-archive.p2.l2";
  };
  testsupport::RunResult r = publish("3");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, std::string> first;
  // These bytes are the reference for the rest of the test: reused and restored archives must
  // match them exactly.
  for (const std::string& name : {updater, jre, app("3")}) first[name] = ReadFile(root + "/" + name);

  r = publish("3");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Tessarin 5: reusing " + updater + " (same files, key and compression)\n"
            "jre 8: reusing " + jre + " (same files, key and compression)\n"
            "Pack Test 3: reusing " + app("3") + " (same files, key and compression)\n"
            "Tessarin 5: archive unchanged, metadata unchanged, version file unchanged\n"
            "jre 8: archive unchanged, metadata unchanged, version file unchanged\n"
            "Pack Test 3: archive unchanged, metadata unchanged, version file unchanged\n");
  for (const auto& [name, bytes] : first) EXPECT_TRUE(ReadFile(root + "/" + name) == bytes) << name;

  // Only the application's tree changes, so the JRE must still be reused in the same run. The
  // version goes up as well, but the reason given for compressing is the changed file.
  ASSERT_TRUE(WriteFile(own.app + "/data/readme.txt", "application data, changed\n"));
  r = publish("4");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "jre 8: reusing " + jre)) << r.out;
  EXPECT_TRUE(Contains(r.out, "Pack Test 4: compressing (its files changed since " + app("3") +
                                  ")\n"))
      << r.out;
  EXPECT_EQ(packtest::ArchiveFiles(ReadFile(root + "/" + app("4")))["data/readme.txt"],
            "application data, changed\n");
  r = publish("5");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Pack Test 5: reusing " + app("4"))) << r.out;
  // Version 5 has the same files as version 4, so its archive is the same bytes under a new name.
  // This works only as long as the version isn't part of what the archive holds.
  EXPECT_TRUE(ReadFile(root + "/" + app("5")) == ReadFile(root + "/" + app("4")));

  const uint64_t middle = first[jre].size() / 2;
  // The flip keeps the file's name and size, so the damage can be noticed only by comparing its
  // contents with the record.
  ASSERT_TRUE(packtest::FlipByte(root + "/" + jre, middle));
  r = publish("5");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "jre 8: compressing (" + jre +
                                  " no longer holds the bytes recorded (damaged or replaced))\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "jre 8: archive restored (the one there was damaged), metadata "
                              "unchanged, version file unchanged\n"))
      << r.out;
  // Compression and signing are deterministic, so the archive made again from the same files
  // equals the one first published. The metadata that describes it therefore stays valid and is
  // left unchanged.
  EXPECT_TRUE(ReadFile(root + "/" + jre) == first[jre]);
  r = publish("5");
  EXPECT_TRUE(Contains(r.out, "jre 8: reusing " + jre)) << r.out;
}

// refuse_links = 1 refuses a link in any folder the build packs, naming it, and writes nothing;
// without it a link to a folder inside the tree is packed as a copy of that folder. The tool's own
// staging of the bundled reference updater is not the vendor's tree and stays allowed.
TEST_F(PackTool, RefuseLinksRefusesALinkInEveryPackedFolder) {
  offlinetest::Payload own;
  ASSERT_TRUE(offlinetest::MakePayload(dir_ / "own", &own));
  // The target is relative to the link's own folder, so doc points to the application's data
  // folder and stays inside the tree.
  ASSERT_EQ(symlink("data", (own.app + "/doc").c_str()), 0);
  const std::string exe = dir_ / "wrapper";
  testsupport::RunResult r = RunPack({"build", Write(ConfigText(own, kApp, {}, kAppSection)), exe});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  auto files = packtest::ArchiveFiles(
      packtest::TailEntryBytes(exe, "Tessarin-Pack Test-3-archive.p2.l2"));
  EXPECT_EQ(files["doc/readme.txt"], "application data\n");
  // The wrapper is removed so that the checks below for a missing file speak about the refused
  // builds and not about this one.
  ASSERT_EQ(unlink(exe.c_str()), 0);

  const std::string refusing = Write(ConfigText(own, kApp, {{"refuse_links", "1"}}, kAppSection));
  // The application's link already exists from the first part; the other two are made when their
  // turn comes. Each round removes its own link at the end, so a refusal can be blamed on the
  // folder under test, and no link is left for the last build.
  for (const std::string& link :
       {own.updater + "/extra-link", own.jre + "/extra-link", own.app + "/doc"}) {
    SCOPED_TRACE(link);
    if (!PathExists(link)) {
      ASSERT_EQ(symlink("..", link.c_str()), 0);
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"build", refusing, exe},
          std::vector<std::string>{"publish", refusing, dir_ / "www"}}) {
      r = RunPack(command);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_TRUE(Contains(r.err, link + " is a symbolic link, and this build refuses links"))
          << r.err;
    }
    EXPECT_FALSE(PathExists(exe));
    EXPECT_FALSE(PathExists(dir_ / "www/Tessarin-Tessarin-5-archive.p2.l2"));
    ASSERT_EQ(unlink(link.c_str()), 0);
  }
  // The links are gone and the updater is now the bundled one, so refuse_links is still on but
  // only the tool's own staging could set it off.
  r = RunPack({"build",
               Write(ConfigText(own, kApp, {{"refuse_links", "1"}, {"updater_folder", ""}},
                                kAppSection)),
               exe});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST_F(PackTool, RefreshAndRotateKeyResignTheServersMetadata) {
  const std::string root = dir_ / "www";
  const std::string config = dir_ / "publish.conf";
  ASSERT_TRUE(WriteFile(config, ConfigText(payload_, kApp, {}, kAppSection)));
  testsupport::RunResult r = RunPack({"publish", "--expires-in", "2", config, root});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string metadata = root + "/Tessarin-Pack Test-metadata.txt";
  const std::string archive = root + "/Tessarin-Pack Test-3-archive.p2.l2";
  // Key 0 is the first test key, and other numbers pick one of the additional ones. The metadata
  // must verify with exactly that key, for this component and at the present time, so each call
  // also checks who signed last.
  auto read = [&](int key) {
    TrustKey trust;
    std::string error;
    EXPECT_TRUE(PublicTrustKey(key == 0 ? testsupport::TestSigningKey()
                                        : testsupport::OtherTestSigningKey(key),
                               &trust, &error));
    MetadataExpectation expect;
    expect.component = kApp;
    // expect keeps a pointer to trust, which must therefore stay alive until CheckUpdateMetadata
    // has returned.
    expect.key = &trust;
    expect.now = time(nullptr);
    UpdateMetadata m;
    EXPECT_EQ(CheckUpdateMetadata(ReadFile(metadata), expect, &m, &error), MetadataCheck::kPassed)
        << error;
    return m;
  };
  UpdateMetadata m = read(0);
  // The option counts days: 2 * 24 * 3600 = 172800 seconds between signing and expiry.
  EXPECT_EQ(m.expires_at - m.signed_at, 2 * 24 * 3600);
  EXPECT_EQ(m.size, static_cast<int64_t>(ReadFile(archive).size()));

  // Zero days would give metadata that has expired as soon as it is signed, so the value is
  // refused.
  EXPECT_EQ(RunPack({"publish", "--expires-in", "0", config, root}).exit_status, 1);
  r = RunPack({"publish", "--refresh", config, root});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Pack Test 3: metadata re-signed")) << r.out;
  // The refresh was run without --expires-in, so the default of 30 days applies, 2592000 seconds.
  // The two days of the earlier publish aren't carried over.
  EXPECT_EQ(read(0).expires_at - read(0).signed_at, 30 * 24 * 3600);

  const std::string archive_bytes = ReadFile(archive);
  // The arguments are the old key, the new key and the folder. Key 2 never signed this folder, so
  // it can't hand over to another, and no rotation file may appear.
  r = RunPack({"rotate-key", testsupport::OtherTestKeyPath(2), testsupport::OtherTestKeyPath(1),
               root});
  EXPECT_EQ(r.exit_status, 1);  // not the server's key
  EXPECT_FALSE(PathExists(root + "/Tessarin-key-rotation-1.txt"));
  r = RunPack({"rotate-key", packtest::TestKeyPath(), testsupport::OtherTestKeyPath(1), root});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "key rotation 1: ")) << r.out;
  EXPECT_TRUE(PathExists(root + "/Tessarin-key-rotation-1.txt"));
  // After the rotation key 1 signs the metadata, but the archive still bears the old key's
  // signature. The metadata therefore names the old key as the archive's, and the comparison below
  // shows that the archive itself was not rewritten.
  EXPECT_EQ(read(1).archive_key, [] {
    TrustKey old_key;
    std::string error;
    EXPECT_TRUE(PublicTrustKey(testsupport::TestSigningKey(), &old_key, &error));
    return old_key.hex();
  }());
  EXPECT_TRUE(ReadFile(archive) == archive_bytes);

  // The retired key may publish no more, not even forced or refreshing; the new one may.
  r = RunPack({"publish", "--force", config, root});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "was replaced by key")) << r.err;
  EXPECT_EQ(RunPack({"publish", "--refresh", config, root}).exit_status, 1);
  // The key comes from the command line and only the folder is named, so the refresh needs no
  // configuration.
  r = RunPack({"publish", "--refresh", "--key", testsupport::OtherTestKeyPath(1), root});
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST_F(PackTool, FindsTheReferenceUpdaterAndTheLauncherBesideItself) {
  // A copy of the tool in a folder of its own, with a stand-in reference updater beside it.
  const std::string kit = dir_ / "kit";
  MakeToolCopy(kit);
  // The first build must fail for want of a launcher, so it is taken out of the kit again; the
  // reference updater stays in place.
  ASSERT_EQ(unlink((kit + "/tessarin-launcher").c_str()), 0);
  const std::string native = ReadFile(testsupport::LauncherPath());
  const std::string config = dir_ / "bundled.conf";
  ASSERT_TRUE(WriteFile(config, ConfigText(payload_, kApp, {{"updater_folder", ""},
                                                            {"launcher", ""}},
                                           kAppSection)));
  auto build = [&] {
    testsupport::RunOptions options;
    options.drain_seconds = 0;
    return testsupport::RunProcess({kit + "/tessarin-pack", "build", config, dir_ / "exe"},
                                   options);
  };
  testsupport::RunResult r = build();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "no " + ToolArchitecture() + " launcher to wrap: none at " + kit +
                              "/tessarin-launcher"))
      << r.err;

  // Nothing but the launcher is put back and the configuration is untouched, so the success that
  // follows depends on this file alone.
  ASSERT_TRUE(WriteFile(kit + "/tessarin-launcher", ReadFile(testsupport::LauncherPath()), 0755));
  r = build();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Warnings(r.err).empty()) << r.err;  // its native updater keeps its bit
  // A name that isn't in the archive gives an empty string from the map's index operator, so a
  // missing entry fails the checks below just as wrong contents do.
  auto updater = packtest::ArchiveFiles(
      packtest::TailEntryBytes(dir_ / "exe", "Tessarin-Tessarin-5-archive.p2.l2"));
  EXPECT_EQ(updater["tessarin-updater"], native);
  EXPECT_EQ(updater["tessarin-updater.jar"], "entry point");
  EXPECT_TRUE(Contains(updater["TessarinLaunch"], "tessarin.updater.Main"));
  // The descriptor line is what lets the native updater keep its execute bit when the archive is
  // installed.
  EXPECT_TRUE(Contains(updater["TessarinDescriptor"], "\nexecutable=tessarin-updater\n"));
  EXPECT_EQ(RunPack({"inspect", "--verify", dir_ / "exe"}).exit_status, 0);

  // The jar is still there, so this shows that half a reference updater isn't accepted and that
  // the missing part is named.
  ASSERT_EQ(unlink((kit + "/reference-updater/tessarin-updater").c_str()), 0);
  r = build();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(Contains(r.err, "the reference updater at " + kit + "/reference-updater lacks "
                              "tessarin-updater"))
      << r.err;
}

}  // namespace
