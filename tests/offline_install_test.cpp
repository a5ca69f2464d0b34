// The offline installer end to end: wrapped executables built with the packing library (signed
// archives, the test key), run as a throwaway user with "-s" and without a display. Most cases
// carry a small stand-in JRE whose bin/java records how it was started; one carries a real JRE
// made with jlink and starts a real updater class.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "lzma_encoder.h"
#include "support/archive_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/platform_probe.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using offlinetest::Describe;
using offlinetest::ListNames;
using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunProcess;

const std::string kApp = "Offline App";

struct Outcome {
  testsupport::RunResult result;
  std::vector<std::string> lines;
  std::string launched;  // what the stand-in java recorded; "" when nothing was started
};

// The first expected line that is missing, or that comes before the one expected ahead of it;
// "" when all appear in this order.
std::string FirstOutOfOrder(const std::vector<std::string>& lines,
                            const std::vector<std::string>& expected) {
  // A single pass that takes the earliest match for each expected line and goes on behind it;
  // unrelated lines in between are skipped. With lines a, x, b, expecting a, b gives "", while
  // expecting b, a uses up everything at b and returns "a".
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) return want;
    ++at;
  }
  return "";
}

// Names of the tail entries a run unpacked: the "Extracting" lines outside every nested archive.
std::vector<std::string> TailEntriesExtracted(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  // Counts the archives that are open. The line for a tail archive itself comes before its START
  // line, at depth 0, so the archive's name is kept while the names of the files inside it, at
  // depth 1, are not.
  int depth = 0;
  const std::string extracting = "[Unarchiver] Extracting ";
  for (const std::string& line : lines) {
    if (line.rfind("[Unarchiver] [START] Extracting archive", 0) == 0) ++depth;
    if (line.rfind("[Unarchiver] [END] Extracting archive", 0) == 0) --depth;
    if (depth == 0 && line.rfind(extracting, 0) == 0) {
      // The name lies between the 24-character prefix and " (::". For cacerts the marker is at 31,
      // and 31 - 24 gives its 7 characters. Without the marker the count is so large that substr
      // returns the rest of the line.
      size_t end = line.find(" (::");
      names.push_back(line.substr(extracting.size(), end - extracting.size()));
    }
  }
  return names;
}

bool StartsWithAny(const std::vector<std::string>& names, const std::string& prefix) {
  for (const std::string& name : names) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// One payload is made for the whole suite, since its source trees serve as input to the wrappers,
// while each test gets its own user, home and output folder. The tests assemble a
// WrapperDescription from the payload, build it into an executable, run it as that user and then
// compare the master folder, the log and the java record. Where a test needs other input it
// changes the description and leaves the shared payload as it is.
class OfflineInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-offline");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    // The install goes below the user's home, and the tests compare logged paths with this string,
    // so it must match the launcher's own path exactly.
    master_ = user_.home() + "/.Tessarin/Tessarin-" + kApp;
    record_ = user_.home() + "/launched";
  }

  // Names the final folder of a component, for instance "Tessarin-jre-8-complete" for jre and 8.
  // Temporary folders have other names, so finding this path after an extraction means that the
  // install step reached its rename.
  std::string Folder(const std::string& component, const std::string& version) const {
    return launchtest::VersionFolder(master_, component, version);
  }

  std::string Build(const WrapperDescription& description) {
    std::string exe = dir_ / "wrapper";
    std::string error;
    // A function returning a value cannot use ASSERT, so a failed build is recorded here and the
    // path comes back all the same.
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  testsupport::RunOptions UserOptions() {
    // Whatever the test process put into the home folder belongs to the test's own user until this
    // call; the launcher must own it to write there. It undoes special ownership too, so a test
    // that sets one must not get its options here.
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = {"DISPLAY"};
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    // Installing the 256 MiB stand-in JRE takes minutes when the 32-bit build runs emulated.
    options.timeout_seconds = 600;
    return options;
  }

  Outcome Run(const std::string& exe, const std::vector<std::string>& args = {}) {
    Outcome o;
    // A record left by an earlier run would otherwise be read as proof that this one started java.
    unlink(record_.c_str());
    std::vector<std::string> argv = {exe, "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    o.result = RunProcess(argv, UserOptions());
    o.lines = tailtest::LoggedLines(o.result.out);
    // The record can appear after the launcher has ended, so up to five seconds are allowed for
    // it. Without the spawn line there is nothing to wait for and launched stays empty.
    if (o.result.exit_status == 0 && HasLine(o.lines, "[Extractor] Attempting spawn launch")) {
      o.launched = launchtest::WaitForFile(record_, 5000);
    }
    return o;
  }

  // The updater folder holds exactly the updater's files, the four tail entries (the empty-free
  // ones), the launch file and descriptor made by the packing tool, and the in-use marker.
  void ExpectUpdaterInstalled(const std::string& version) {
    std::string gu = Folder("Tessarin", version);
    // The whole listing is compared, so an extra file fails the test as surely as a missing one.
    // The order is by byte value: capitals before small letters, and "-" before letters.
    EXPECT_EQ(ListNames(gu), (std::vector<std::string>{
                                 "Tessarin-Tessarin-version.txt", "TessarinDescriptor",
                                 "TessarinInUse", "TessarinLaunch", "cacerts", "lib",
                                 "nativesplash.png", "unrestricted", "updater.jar"}));
    EXPECT_EQ(ReadFile(gu + "/updater.jar"), "updater jar bytes");
    EXPECT_EQ(ReadFile(gu + "/lib/helper.jar"), "helper jar bytes");
    EXPECT_EQ(ReadFile(gu + "/nativesplash.png"), offlinetest::SplashPngBytes());
    EXPECT_EQ(ReadFile(gu + "/cacerts"), "override store");
    EXPECT_EQ(ReadFile(gu + "/Tessarin-Tessarin-version.txt"), version + "\n");
  }

  void ExpectAppInstalled(const std::string& version) {
    std::string app = Folder(kApp, version);
    EXPECT_EQ(ReadFile(app + "/app.jar"), "application jar bytes");
    EXPECT_EQ(ReadFile(app + "/data/readme.txt"), "application data\n");
    EXPECT_EQ(ReadFile(app + "/Tessarin-" + kApp + "-version.txt"), version + "\n");
    EXPECT_TRUE(PathExists(app + "/unrestricted"));
  }

  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string master_;
  std::string record_;
};

testsupport::TempDir* OfflineInstall::suite_ = nullptr;
offlinetest::Payload OfflineInstall::payload_;

TEST_F(OfflineInstall, FirstRunInstallsAllThreeAndLaunchesSecondRunLaunchesAtOnce) {
  // The three versions are those of the updater, the JRE and the application, in that order; an
  // empty one leaves that archive out of the tail.
  std::string exe = Build(Describe(payload_, kApp, "5", "8", "3"));
  const std::string gu = Folder("Tessarin", "5");
  const std::string jre = Folder("jre", "8");
  const std::string app = Folder(kApp, "3");

  Outcome first = Run(exe);
  ASSERT_EQ(first.result.exit_status, 0) << first.result.out;
  // The sequence shows each part unpacked and renamed to its final folder before the next begins:
  // updater, JRE, application, and the launch last.
  EXPECT_EQ(
      FirstOutOfOrder(first.lines,
                      {"[Extractor] GU folder is " + gu,
                       "[Extractor] Extracted GU and GU Version",
                       "[Extractor] Renaming GU folder to " + gu,
                       "[Extractor] Recreating GU location",
                       "[Extractor] CACerts override path is " + gu + "/cacerts",
                       "[Extractor] Native Splash PNG path is " + gu + "/nativesplash.png",
                       "[Extractor] Setting up a JRE (switched:0)",
                       "+++ Start: Extracting Offline JRE",
                       "[Extractor] Invalid Update URL. Skipping...",
                       "[Extractor] Offline installer - no need to download JRE, will extract",
                       "[Extractor] Extracting JRE archive...",
                       "[Extractor] Extracted JRE jre",
                       "[Extractor] Regenerating jsa...",
                       "--- End: Extracting Offline JRE",
                       "[Extractor] JRE setup. Overriding cacerts.",
                       "[Extractor] Renamed JRE folder to " + jre,
                       "[Extractor] UP200 path is " + jre + "/bin/unpack200",
                       "[Extractor] Offline installer - app to extract.",
                       "[Extractor] Extracting App...",
                       "[Extractor] Setting permissions...",
                       "[Extractor] Renaming App folder to " + app,
                       "[Extractor] Will now run latest GU Tessarin-Tessarin-5-complete",
                       "[Extractor] Attempting spawn launch"}),
      "")
      << first.result.out;
  // The exact list also fixes the order of the tail: the updater archive and its version file,
  // then the JRE, then the application with its version file.
  EXPECT_EQ(TailEntriesExtracted(first.lines),
            (std::vector<std::string>{
                "nativesplash.png", "cacerts", "Tessarin-Tessarin-5-archive.p2.l2",
                "Tessarin-Tessarin-version.txt", "Tessarin-jre-8-archive.p2.l2",
                "Tessarin-" + kApp + "-3-archive.p2.l2", "Tessarin-" + kApp + "-version.txt"}));

  // Three versioned folders, the installed launcher, the standard folders and the install lock;
  // no temporary folder is left behind.
  EXPECT_EQ(ListNames(master_),
            (std::vector<std::string>{
                "TSApps", "TSAppsSharedConfig", "Tessarin-" + kApp + "-3-complete",
                "Tessarin-Tessarin-5-complete", "Tessarin-jre-8-complete", "TessarinLauncher",
                "install.lock", "logs"}));
  ExpectUpdaterInstalled("5");
  ExpectAppInstalled("3");
  EXPECT_EQ(ReadFile(jre + "/lib/modules"), "module image");
  EXPECT_EQ(ReadFile(jre + "/lib/server/classes.jsa"), "dumped\n");  // -Xshare:dump ran
  EXPECT_EQ(ReadFile(jre + "/lib/security/cacerts"), "override store");
  EXPECT_TRUE(PathExists(jre + "/unrestricted"));
  EXPECT_NE(ListNames(gu + "/unrestricted"), std::vector<std::string>{});  // launch properties

  std::vector<std::string> launched = testsupport::SplitLines(first.launched);
  ASSERT_FALSE(launched.empty()) << first.result.out;
  // Java runs under a name taken from the application, so the process is started from bin/Offline
  // App and not bin/java.
  EXPECT_EQ(launched[0], jre + "/bin/" + kApp);
  EXPECT_NE(first.launched.find("com.example.Updater"), std::string::npos) << first.launched;

  // The same file run again finds all parts in place. Run removes the first record, so a record
  // now can only come from a second start.
  Outcome second = Run(exe);
  ASSERT_EQ(second.result.exit_status, 0) << second.result.out;
  EXPECT_TRUE(HasLine(second.lines, "[Extractor] Running without extraction now"));
  EXPECT_TRUE(TailEntriesExtracted(second.lines).empty());
  EXPECT_NE(second.launched.find("com.example.Updater"), std::string::npos) << second.result.out;
}

TEST_F(OfflineInstall, OnlineWrapperWithIntactJreInstalledExtractsOnlyTheUpdaterEntries) {
  ASSERT_TRUE(
      launchtest::InstallStandInJre(master_, "jre", "8", launchtest::JreShape::kModules, record_));
  const std::string jre = Folder("jre", "8");
  // Empty versions for JRE and application leave only the updater's four entries in the tail.
  Outcome o = Run(Build(Describe(payload_, kApp, "5", "", "")));
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;

  EXPECT_EQ(
      TailEntriesExtracted(o.lines),
      (std::vector<std::string>{"nativesplash.png", "cacerts", "Tessarin-Tessarin-5-archive.p2.l2",
                                "Tessarin-Tessarin-version.txt"}));
  EXPECT_EQ(
      FirstOutOfOrder(o.lines, {"[Extractor] Using existing JRE of " + jre,
                                "[Extractor] UP200 path is " + jre + "/bin/unpack200",
                                "[Extractor] Online installer - no app to extract",
                                "[Extractor] Will now run latest GU Tessarin-Tessarin-5-complete"}),
      "")
      << o.result.out;
  EXPECT_EQ(ListNames(master_),
            (std::vector<std::string>{"TSApps", "TSAppsSharedConfig",
                                      "Tessarin-Tessarin-5-complete", "Tessarin-jre-8-complete",
                                      "TessarinLauncher", "install.lock", "logs"}));
  ExpectUpdaterInstalled("5");
  // An existing JRE gets neither a class data dump nor a certificate store.
  EXPECT_FALSE(PathExists(jre + "/lib/server/classes.jsa"));
  EXPECT_FALSE(PathExists(jre + "/lib/security/cacerts"));
  EXPECT_NE(o.launched.find("com.example.Updater"), std::string::npos) << o.result.out;
}

TEST_F(OfflineInstall, IntactJreIsKeptOverANewerTailJreAndTheApplicationStillExtracts) {
  ASSERT_TRUE(
      launchtest::InstallStandInJre(master_, "jre", "8", launchtest::JreShape::kModules, record_));
  const std::string jre = Folder("jre", "8");
  // The tail offers JRE 9 while 8 is installed. An intact JRE is enough for the launcher, so the
  // higher number does not cause a replacement.
  Outcome o = Run(Build(Describe(payload_, kApp, "5", "9", "3")));
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;

  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Using existing JRE of " + jre));
  EXPECT_TRUE(HasLine(o.lines,
                      "[Extractor] Passing over the tail's JRE entry Tessarin-jre-9-archive.p2.l2 "
                      "(an intact JRE is installed)"))
      << o.result.out;
  // The JRE entry is read past, never unpacked: the application's two entries come next.
  EXPECT_EQ(TailEntriesExtracted(o.lines),
            (std::vector<std::string>{
                "nativesplash.png", "cacerts", "Tessarin-Tessarin-5-archive.p2.l2",
                "Tessarin-Tessarin-version.txt", "Tessarin-" + kApp + "-3-archive.p2.l2",
                "Tessarin-" + kApp + "-version.txt"}));
  EXPECT_FALSE(PathExists(Folder("jre", "9")));
  EXPECT_FALSE(StartsWithAny(ListNames(master_), "TessarinTemp-"));
  ExpectAppInstalled("3");
  EXPECT_EQ(ListNames(Folder(kApp, "3")),
            (std::vector<std::string>{"Tessarin-" + kApp + "-version.txt", "TessarinDescriptor",
                                      "TessarinInUse", "app.jar", "data", "unrestricted"}));
  std::vector<std::string> launched = testsupport::SplitLines(o.launched);
  ASSERT_FALSE(launched.empty()) << o.result.out;
  EXPECT_EQ(launched[0], jre + "/bin/" + kApp);
}

// Everything below the master folder except the log files and the install lock (which names the
// last holder that could not empty it, such as a run that was refused), with file contents.
std::string Snapshot(const std::string& master) {
  // Each line is a path, and for a file also " = " and its contents, so two equal snapshots mean
  // the same names with the same bytes. Folders end in "/" and have no contents to add.
  std::string listing;
  for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(master))) {
    if (line.rfind("logs/", 0) == 0 || line == "install.lock") continue;
    listing += line;
    if (line.back() != '/') listing += " = " + ReadFile(master + "/" + line);
    listing += "\n";
  }
  return listing;
}

TEST_F(OfflineInstall, TamperedUpdaterArchiveIsRejectedAndTheInstallKept) {
  ASSERT_EQ(Run(Build(Describe(payload_, kApp, "5", "8", "3"))).result.exit_status, 0);
  const std::string before = Snapshot(master_);
  // Guards the comparisons below: two empty snapshots would be equal too.
  ASSERT_NE(before.find("Tessarin-Tessarin-5-complete/updater.jar"), std::string::npos);

  // Only the updater's version differs from what is installed, so the launcher has a reason to
  // unpack the altered archive.
  WrapperDescription newer = Describe(payload_, kApp, "6", "8", "3");
  const std::string archive_name = ArchiveEntryName("Tessarin", "6");
  // One byte changed in the compressed stream, or in the signed archive before compression.
  auto flip_compressed = [](const std::string& compressed) {
    std::string bytes = compressed;
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
  };
  auto flip_content = [&](const std::string&) {
    // Builds the archive again from the payload, which is why the argument is ignored. A failed
    // ASSERT in the inner function leaves just that function and not the whole test.
    std::string archive = testsupport::BuildArchive([&](ArchiveWriter& writer) {
      std::string error;
      ASSERT_TRUE(writer.AddTree(payload_.updater, "", &error)) << error;
      ASSERT_TRUE(
          writer.AddFile("TessarinLaunch", EncodeLaunchFile(*newer.launch_settings), &error))
          << error;
    });
    size_t at = archive.find("updater jar bytes");
    EXPECT_NE(at, std::string::npos);
    // The replacement keeps the length, so offsets and sizes in the archive still fit. Compression
    // follows afterwards, so the stream itself decodes and only the contents differ from what was
    // packed.
    if (at != std::string::npos) archive[at] = 'U';
    return testsupport::CompressAlone(archive);
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> tamper;
  };
  for (const Case& c :
       {Case{"compressed stream", flip_compressed}, Case{"archive content", flip_content}}) {
    SCOPED_TRACE(c.name);
    // Holds the altered archive, which entry.data_file names by path, so the folder must outlive
    // the call of WriteWrappedExecutable.
    testsupport::TempDir work;
    StaticFieldValues fields;
    std::vector<TailEntry> entries;
    std::string error;
    // Preparing and writing are two steps here, in place of the single BuildWrappedExecutable, to
    // reach the entry list in between and exchange one data file.
    ASSERT_TRUE(PrepareWrapper(newer, work.path(), &fields, &entries, &error)) << error;
    bool replaced = false;
    for (TailEntry& entry : entries) {
      if (entry.path != archive_name) continue;
      std::string tampered = work / "tampered.p2.l2";
      ASSERT_TRUE(testsupport::WriteFile(tampered, c.tamper(ReadFile(entry.data_file))));
      entry.data_file = tampered;
      replaced = true;
    }
    // Without this check, a name that matches no entry would leave the wrapper unaltered.
    ASSERT_TRUE(replaced);
    std::string exe = dir_ / "tampered";
    ASSERT_TRUE(WriteWrappedExecutable(testsupport::LauncherPath(), fields, entries, newer.params,
                                       exe, &error))
        << error;

    Outcome o = Run(exe);
    EXPECT_EQ(o.result.exit_status, 1) << o.result.out;
    EXPECT_FALSE(HasLine(o.lines, "[Extractor] Extracted GU and GU Version")) << o.result.out;
    // The temporary folder went with the rejected archive; the install is as it was.
    EXPECT_FALSE(StartsWithAny(ListNames(master_), "TessarinTemp-")) << o.result.out;
    EXPECT_FALSE(PathExists(Folder("Tessarin", "6")));
    // The snapshot was taken once, before the loop, so the second case also shows that the first
    // left nothing behind.
    EXPECT_EQ(Snapshot(master_), before);
  }
}

TEST_F(OfflineInstall, KilledInTheMiddleOfTheJreLeavesNoHalfFilledFolderAndTheNextRunCompletes) {
  // 256 << 20 is 268435456 bytes, enough that the extraction is still going when the polling loop
  // sees the file.
  constexpr uint64_t kBigBytes = 256ull << 20;
  testsupport::TempDir big;
  ASSERT_TRUE(offlinetest::MakeStandInJre(big / "jre", kBigBytes));
  WrapperDescription description = Describe(payload_, kApp, "5", "8", "3");
  description.jre_folder = big / "jre";
  description.lzma_preset = 0;
  std::string exe = Build(description);

  std::vector<std::string> argv = {exe, "-s"};
  pid_t pid = offlinetest::StartProcess(argv, UserOptions(), dir_ / "killed.out");
  ASSERT_GT(pid, 0);
  // Kill as soon as the big file has started to fill in the JRE's temporary folder.
  std::string partial;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (partial.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : ListNames(master_)) {
      struct stat st;
      std::string candidate = master_ + "/" + name + "/bin/aaa-big.dat";
      // The conditions mean a temporary folder, the file present in it, and first bytes written; a
      // final folder does not match the prefix.
      if (name.rfind("TessarinTemp-", 0) == 0 && stat(candidate.c_str(), &st) == 0 &&
          st.st_size > 0) {
        partial = candidate;
      }
    }
    if (partial.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The negative pid signals a whole process group, so helpers of the launcher die too; this needs
  // the child to lead its own group. The kill comes before the check of partial, so that a run
  // past the deadline is not left behind.
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_FALSE(partial.empty()) << ReadFile(dir_ / "killed.out");
  // Ending by a signal shows that the launcher was still running when the kill came.
  ASSERT_TRUE(WIFSIGNALED(status)) << ReadFile(dir_ / "killed.out");
  struct stat st;
  // The file still lying under its temporary name, and shorter than the full size, proves that the
  // kill came in mid-file.
  ASSERT_EQ(stat(partial.c_str(), &st), 0);
  ASSERT_LT(static_cast<uint64_t>(st.st_size), kBigBytes) << "the extraction was not interrupted";

  // Only the updater had been completed; it is whole. Nothing else carries a final name.
  std::vector<std::string> complete;
  for (const std::string& name : ListNames(master_)) {
    // "-complete" has 9 characters; the length test keeps the start position of the comparison
    // from wrapping below zero.
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "-complete") == 0) {
      complete.push_back(name);
    }
  }
  EXPECT_EQ(complete, std::vector<std::string>{"Tessarin-Tessarin-5-complete"});
  ExpectUpdaterInstalled("5");

  // The same wrapper starts over with the updater in place and the partial JRE still lying in its
  // temporary folder.
  Outcome again = Run(exe);
  ASSERT_EQ(again.result.exit_status, 0) << again.result.out;
  const std::string jre = Folder("jre", "8");
  ASSERT_EQ(stat((jre + "/bin/aaa-big.dat").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kBigBytes);
  EXPECT_EQ(ReadFile(jre + "/lib/server/classes.jsa"), "dumped\n");
  ExpectAppInstalled("3");
  EXPECT_NE(again.launched.find("com.example.Updater"), std::string::npos) << again.result.out;
}

TEST_F(OfflineInstall, PrepareOnlyAndSilentRunsNeverShowTheSplash) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Packed into the wrapper, while args go on the command line. The third case pairs "/quiet"
    // here with "/Quiet" there, so the launcher's comparison has to ignore letter case.
    std::string silent_parameter;
    std::vector<ParamPair> params;
    bool launches;
    bool shows_splash;
  };
  const std::vector<Case> cases = {
      {"plain run", {}, "", {}, true, true},
      {"prepare only", {"TSPREPARE_FOR_LAUNCH_ONLY"}, "", {}, false, false},
      {"silent switch", {"/Quiet"}, "/quiet", {}, true, false},
      {"show_no_ui", {}, "", {{"show_no_ui", "true"}}, true, false},
  };
  const std::string gu = Folder("Tessarin", "5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start from an empty install, since with everything in place the run would
    // skip the extraction.
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    WrapperDescription description = Describe(payload_, kApp, "5", "8", "3");
    description.fields.silent_parameter = c.silent_parameter;
    description.params.insert(description.params.end(), c.params.begin(), c.params.end());
    Outcome o = Run(Build(description), c.args);
    ASSERT_EQ(o.result.exit_status, 0) << o.result.out;

    // This line is expected of all four cases, so it marks the end of the set-up and not a launch.
    EXPECT_TRUE(
        HasLine(o.lines, "[Extractor] Will now run latest GU Tessarin-Tessarin-5-complete"));
    ExpectUpdaterInstalled("5");
    ExpectAppInstalled("3");
    EXPECT_TRUE(PathExists(Folder("jre", "8") + "/bin/java"));
    // The splash is always configured; only showing it is suppressed.
    EXPECT_NE(o.result.out.find("[Splash] configureSplash with URL " + gu + "/nativesplash.png"),
              std::string::npos);
    // Compares two truth values, so the test fails both when the splash is missing in the plain
    // run and when it shows in a silent one.
    EXPECT_EQ(o.result.out.find("[Splash] showSplash()") != std::string::npos, c.shows_splash)
        << o.result.out;
    EXPECT_EQ(HasLine(o.lines, "[Extractor] Attempting spawn launch"), c.launches) << o.result.out;
    if (c.launches) {
      EXPECT_NE(o.launched.find("com.example.Updater"), std::string::npos) << o.result.out;
    } else {
      EXPECT_EQ(o.lines.back(), "[Extractor] Will now run latest GU Tessarin-Tessarin-5-complete");
      EXPECT_TRUE(ListNames(gu + "/unrestricted").empty());  // no launch properties written
    }
  }
}

TEST_F(OfflineInstall, LaunchThatCannotStartEndsWithStatusOne) {
  // A JRE whose java cannot be executed: the install completes, the spawn fails.
  testsupport::TempDir broken;
  ASSERT_TRUE(offlinetest::MakeStandInJre(broken / "jre"));
  // The file exists but its interpreter does not, so exec fails even with the mode bits set.
  ASSERT_TRUE(testsupport::WriteFile(broken / "jre/bin/java", "#!/nonexistent/interpreter\n"));
  WrapperDescription description = Describe(payload_, kApp, "5", "8", "3");
  description.jre_folder = broken / "jre";
  Outcome o = Run(Build(description));
  // Where posix_spawn reports a failed exec only through the child's exit status 127 (as under
  // qemu's user-mode emulation), the launcher cannot tell and ends as after a launch.
  EXPECT_EQ(o.result.exit_status, testsupport::SpawnReportsExecFailure() ? 1 : 0) << o.result.out;
  EXPECT_TRUE(HasLine(o.lines, "[Extractor] Will now run latest GU Tessarin-Tessarin-5-complete"));
  EXPECT_TRUE(PathExists(Folder("jre", "8") + "/bin/java"));
}

// A per-user install never asks for root: a root copy would install into root's own home. With its
// master folder not writable (made by someone else) it ends with the reason, having written
// nothing there, not even the splash picture it was given.
TEST_F(OfflineInstall, UnwritableMasterFolderOfAPerUserInstallFailsWithoutElevatingOrWriting) {
  ASSERT_TRUE(testsupport::MakeDirs(master_));
  testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
  // Has to follow the ChownTree call, which would give the folder back to the user. The folders
  // above it stay the user's. Changing the owner to root needs the test itself to run as root.
  ASSERT_EQ(chown(master_.c_str(), 0, 0), 0);
  WrapperDescription description = Describe(payload_, kApp, "5", "8", "3");
  description.fields.can_override_splash = "1";
  description.params.push_back({"splash_image", "iVBORw0KGgo="});  // any bytes will do
  std::string exe = Build(description);

  std::vector<std::string> argv = {exe, "-s"};
  // Taken straight from the user and not through UserOptions or Run, because UserOptions changes
  // the owner of the whole home folder and would make the master folder writable again.
  testsupport::RunOptions options = user_.Options();
  options.unset_env = {"DISPLAY"};
  options.drain_seconds = 0;
  testsupport::RunResult r = RunProcess(argv, options);
  std::vector<std::string> lines = tailtest::LoggedLines(r.out);

  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_TRUE(HasLine(lines, "[Extractor] Unable to write the install folder " + master_ +
                                 " (Permission denied); a per-user install is never elevated"))
      << r.out;
  EXPECT_FALSE(HasLine(lines, "[Extractor] Performing elevated setup and launch")) << r.out;
  EXPECT_TRUE(ListNames(master_).empty());
}

// A real JRE made from the system's JDK, and a real updater class that reports how it was
// started and starts a child process through ProcessBuilder: archives carry no file modes, and
// a modern JRE starts every child through lib/jspawnhelper, which the JRE set-up makes executable.
TEST_F(OfflineInstall, RealJreFromJlinkRunsTheUpdater) {
  testsupport::TempDir real;
  std::string sources = testsupport::SourceDir() + "/tests/java/";
  // The classes land inside the folder that is later packed as the updater, under "classes", which
  // matches the class path set below.
  testsupport::RunResult compile =
      RunProcess({"/usr/bin/javac", "--release", "11", "-d", real / "updater/classes",
                  sources + "PropsDump.java", sources + "SpawnChild.java"});
  ASSERT_EQ(compile.exit_status, 0) << compile.out << compile.err;
  testsupport::RunResult link =
      RunProcess({"/usr/bin/jlink", "--add-modules", "java.base", "--strip-debug",
                  "--no-header-files", "--no-man-pages", "--output", real / "jre"},
                 {});
  ASSERT_EQ(link.exit_status, 0) << link.out << link.err;

  const std::string report = user_.home() + "/report";
  WrapperDescription description = Describe(payload_, kApp, "7", "17", "3");
  description.updater_folder = real / "updater";
  description.jre_folder = real / "jre";
  // Replaces the settings as a whole, so it must come before the lines below, which overwrite
  // single fields of them.
  description.launch_settings = launchtest::SimpleLaunchSpec("SpawnChild");
  description.launch_settings->app_name = kApp;
  description.launch_settings->class_path = {"classes"};
  description.launch_settings->extra_args = {"out=" + report};
  // This JRE's java knows nothing of the record file, so launched is not used; the updater class
  // writes its own report, which is waited for below.
  Outcome o = Run(Build(description));
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;

  const std::string gu = Folder("Tessarin", "7");
  const std::string jre = Folder("jre", "17");
  std::string text = launchtest::WaitForFile(report, 30000);
  ASSERT_FALSE(text.empty()) << o.result.out;
  EXPECT_NE(text.find("arg 0=" + gu + "/unrestricted/TSLaunchProperties-"), std::string::npos)
      << text;
  EXPECT_NE(text.find("prop tsdyna_jre_name=jre\n"), std::string::npos) << text;
  // The relative entry "classes" was resolved against the updater's folder.
  EXPECT_NE(text.find("classpath=" + gu + "/classes"), std::string::npos) << text;
  // The class data archive was rebuilt for the JRE's place, and its certificate store replaced.
  EXPECT_TRUE(PathExists(jre + "/lib/server/classes.jsa"));
  EXPECT_EQ(ReadFile(jre + "/lib/security/cacerts"), "override store");
  EXPECT_EQ(ReadFile(report + ".spawn"), "spawn=ok exit=0 child ran\n");
  struct stat st;
  ASSERT_EQ(stat((jre + "/lib/jspawnhelper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(PathExists(jre + "/TessarinInUse"));
}

}  // namespace
