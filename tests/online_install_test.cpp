// The online installer end to end: wrapped executables without a JRE of their own, run as a
// throwaway user with "-s" and without a display, against a real HTTP server on 127.0.0.1 laid out
// like an update server. The JRE comes either from the system (a stand-in JRE reached through
// links on PATH) or from the server (a signed archive of a stand-in JRE whose bin/java records how
// it was started).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "net/remote_files.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/launch_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/online_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using offlinetest::ListNames;
using tailtest::HasLine;
using testsupport::HttpFault;
using testsupport::HttpRequest;
using testsupport::PathExists;
using testsupport::ReadFile;

// The space in this name ends up in the master folder path and in the name of the started binary,
// so each install and launch here also has to cope with blanks in paths.
const std::string kApp = "Online App";
// Both paths keep their leading slash because they serve two purposes: they are compared with the
// paths the server recorded and are appended directly to root_ to form file names.
const std::string kVersionFile = "/Tessarin-jre-version.txt";
const std::string kArchive8 = "/Tessarin-jre-8-archive.p2.l2";
// Every variable through which libcurl would pick up a proxy.
const std::vector<std::string> kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                                  "no_proxy", "NO_PROXY"};

struct Outcome {
  testsupport::RunResult result;
  std::vector<std::string> lines;
  std::string launched;  // what the downloaded JRE's java recorded; "" when nothing was started
};

// The first expected line that is missing, or that comes before the one expected ahead of it;
// "" when all appear in this order.
std::string FirstOutOfOrder(const std::vector<std::string>& lines,
                            const std::vector<std::string>& expected) {
  // The position is kept across expected lines, so each search starts after the previous match and
  // unrelated lines in between are skipped. With lines A, B, C, expecting A, C gives "", while
  // expecting C, A matches C at index 2, runs off the end looking for A and returns A.
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) return want;
    // Stepping past the match means that a line expected twice must also be logged twice.
    ++at;
  }
  return "";
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test that doesn't scan the rest of the line.
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool AllDigits(const std::string& text) {
  // The empty check is needed because find_first_not_of also returns npos for an empty text, which
  // would then pass as a number.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Keeps the order of arrival and drops the query, so a test can compare the whole request list
// exactly even though the version file's stamp differs from run to run.
std::vector<std::string> Paths(const std::vector<HttpRequest>& requests) {
  std::vector<std::string> paths;
  for (const HttpRequest& r : requests) paths.push_back(r.path);
  return paths;
}

// Shared setup: the payload and the signed JRE archive are built once per suite, while each test
// gets its own server, work folder and throwaway user. A test usually fills the server with Serve,
// turns Describe into an executable with Build, starts it with Run and then checks the log, the
// server's request list and the folders under master_.
class OnlineInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new testsupport::TempDir("tessarin-online");
    ASSERT_TRUE(offlinetest::MakePayload(suite_->path(), &payload_));
    // Large enough that a connection can be dropped well inside the archive.
    ASSERT_TRUE(onlinetest::MakeDownloadJre(*suite_ / "download-jre", 768 * 1024));
    std::string error;
    // The archive is made from the same folder that ExpectDownloadedJreInstalledAndLaunched later
    // compares with the installed JRE, so download-jre must stay unchanged after this point.
    ASSERT_TRUE(onlinetest::WriteServerArchive(suite_->path(), "jre", "8", *suite_ / "download-jre",
                                               testsupport::TestSigningKey(), &error))
        << error;
    archive_ = ReadFile(*suite_ / onlinetest::ServerArchiveFile("jre", "8"));
    // Checks the size after compression, since that is what travels over the connection. It
    // guarantees that a drop at half the archive falls beyond 256 KiB and that a drop at 4096
    // bytes is well inside it.
    ASSERT_GT(archive_.size(), 512u * 1024);
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(user_.ok());
    // The tests reset an install by removing the .Tessarin folder above this one. The two record
    // files below lie beside it in the home folder, so such a reset doesn't touch them.
    master_ = user_.home() + "/.Tessarin/Tessarin-" + kApp;
    record_ = user_.home() + "/launched";
    system_record_ = user_.home() + "/system-java";
    root_ = dir_ / "server";
    ASSERT_TRUE(testsupport::MakeDirs(root_));
    // The server needs its root folder to exist, and Describe reads the URL from the server. A
    // test that replaces server_ must therefore describe and build its wrapper again.
    server_ = std::make_unique<testsupport::HttpServer>(root_);
    ASSERT_TRUE(server_->ok());
  }

  std::string Folder(const std::string& component, const std::string& version) const {
    return launchtest::VersionFolder(master_, component, version);
  }

  // The server holds version file content and the archive of JRE version 8.
  void Serve(const std::string& version_content) {
    // The content is written as given, line ends included, so a test can serve malformed version
    // files. The archive is stored under the name for version 8 whatever the content says, so any
    // other version leads to an archive that isn't there.
    ASSERT_TRUE(onlinetest::WriteServerVersionFile(root_, "jre", version_content));
    ASSERT_TRUE(testsupport::WriteFile(root_ + kArchive8, archive_));
  }

  WrapperDescription Describe(bool skip_system_jre) {
    // The "5" is the version of the bundled updater, which is why the tests look for it in
    // Folder("Tessarin", "5").
    WrapperDescription d = offlinetest::Describe(payload_, kApp, "5", "", "");
    d.fields.update_url = server_->url();
    // The field is text, not a flag: "1" skips the search for a system JRE and the empty string
    // leaves it on.
    d.fields.skip_system_jre = skip_system_jre ? "1" : "";
    return d;
  }

  std::string Build(const WrapperDescription& description) {
    // Every call writes to the same path, so a second Build within a test replaces the executable
    // of the first.
    std::string exe = dir_ / "wrapper";
    std::string error;
    // EXPECT is used because ASSERT returns without a value on failure, which doesn't compile in a
    // function that returns a string. After a failure the path is still returned and the run that
    // follows fails as well.
    EXPECT_TRUE(BuildWrappedExecutable(description, exe, &error)) << error;
    return exe;
  }

  // Runs as the throwaway user with "-s", no display and no proxy (unless env names one).
  Outcome Run(const std::string& exe, const std::vector<std::string>& env = {}) {
    // Repeated before each run so that whatever was created under the home folder since the last
    // one belongs to the user the wrapper runs as.
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = kProxyVariables;
    options.unset_env.push_back("DISPLAY");
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.env.push_back(std::string(onlinetest::kSystemRecordVariable) + "=" + system_record_);
    // The caller's entries may name a variable that is also in unset_env, as the proxy test does
    // with http_proxy; that test depends on the entry still reaching the wrapper.
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.drain_seconds = 0;
    Outcome o;
    // Without this, the wait below could pick up the record of an earlier run in the same test and
    // report a launch that didn't happen. A missing file is fine, so the result is ignored.
    unlink(record_.c_str());
    o.result = testsupport::RunProcess({exe, "-s"}, options);
    o.lines = tailtest::LoggedLines(o.result.out);
    // The started java runs on its own after the wrapper has exited, so its record may appear
    // late. Waiting only after a successful run that logged the launch keeps failing runs from
    // sitting out the whole timeout.
    if (o.result.exit_status == 0 && HasLine(o.lines, "[Extractor] Attempting spawn launch")) {
      o.launched = launchtest::WaitForFile(record_, 5000);
    }
    return o;
  }

  // A stand-in system JRE at home, reached through two links; the PATH entry that finds it.
  std::string InstallSystemJre(const std::string& home, int compatibility_status,
                               bool with_unpack200) {
    // In these tests a compatibility status of 72 stands for a JRE that passes the check and 1 for
    // one that fails it.
    EXPECT_TRUE(onlinetest::MakeFakeSystemJre(home, compatibility_status, with_unpack200));
    std::string path_dir;
    // The links go to a fixed folder, so a test that calls this more than once has to remove
    // "links" in between.
    EXPECT_TRUE(onlinetest::LinkJavaTwice(dir_ / "links", home + "/bin/java", &path_dir));
    // The result is a complete environment entry to hand to Run. The folder with the link comes
    // first so that it wins over any java installed on the machine, and the usual folders stay for
    // the system tools.
    return "PATH=" + path_dir + ":/usr/bin:/bin";
  }

  // The downloaded JRE, moved into its versioned folder: the archive's files unchanged, the class
  // data dump made, the certificate store replaced, and the updater launched on it.
  void ExpectDownloadedJreInstalledAndLaunched(const Outcome& o) {
    const std::string jre = Folder("jre", "8");
    // The comparison must report exactly this difference. Two identical trees would fail too,
    // because that would mean the certificate store had not been replaced.
    EXPECT_EQ(onlinetest::FirstDifference(*suite_ / "download-jre", jre),
              "differs lib/security/cacerts");
    EXPECT_EQ(ReadFile(jre + "/lib/security/cacerts"), "override store");
    EXPECT_EQ(ReadFile(jre + "/lib/server/classes.jsa"), "dumped\n");
    EXPECT_TRUE(PathExists(jre + "/unrestricted"));
    // Compares with the file below root_, so root_ has to name the folder that actually served
    // this run.
    EXPECT_EQ(ReadFile(Folder("Tessarin", "5") + "/Tessarin-jre-version.txt"),
              ReadFile(root_ + kVersionFile));
    std::vector<std::string> launched = testsupport::SplitLines(o.launched);
    // Must stop the check here, because the next step reads the first element.
    ASSERT_FALSE(launched.empty()) << o.result.out;
    // The JRE's java is started under the application's name, so the recorded path ends in
    // "/bin/Online App" rather than "/bin/java".
    EXPECT_EQ(launched[0], jre + "/bin/" + kApp);
    EXPECT_NE(o.launched.find("com.example.Updater"), std::string::npos) << o.launched;
    // An exact list rather than a search for single names, so a leftover temporary folder or a
    // second JRE folder also fails the check.
    EXPECT_EQ(ListNames(master_),
              (std::vector<std::string>{"TSApps", "TSAppsSharedConfig",
                                        "Tessarin-Tessarin-5-complete", "Tessarin-jre-8-complete",
                                        "TessarinLauncher", "install.lock", "logs"}));
  }

  // A failed run leaves no JRE folder, finished or temporary.
  void ExpectNoJreFolder() {
    // Comparing prefixes covers any version and any ending, so an unfinished JRE folder is caught
    // as well as a "-complete" one.
    for (const std::string& name : ListNames(master_)) {
      EXPECT_NE(name.rfind("Tessarin-jre-", 0), 0u) << name;
      EXPECT_NE(name.rfind("TessarinTemp-", 0), 0u) << name;
    }
  }

  // Shared by all tests of the suite and only read by them. A pointer lets the folder be created
  // in SetUpTestSuite and deleted in TearDownTestSuite instead of living as long as the program.
  static testsupport::TempDir* suite_;
  static offlinetest::Payload payload_;
  static std::string archive_;  // the signed, compressed archive of download-jre as version 8
  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  std::string master_;
  std::string record_;
  std::string system_record_;
  std::string root_;
  std::unique_ptr<testsupport::HttpServer> server_;
};

testsupport::TempDir* OnlineInstall::suite_ = nullptr;
offlinetest::Payload OnlineInstall::payload_;
std::string OnlineInstall::archive_;

TEST_F(OnlineInstall, SkippingTheSystemJreDownloadsVersionFileThenArchiveAndLaunches) {
  Serve("8\n");
  Outcome o = Run(Build(Describe(true)));
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;

  // The version file with a fresh stamp, then the archive of that version without one.
  std::vector<HttpRequest> requests = server_->Requests();
  // An assertion, since the lines below index into the list. It also proves that nothing else was
  // requested and that neither file was fetched twice.
  ASSERT_EQ(Paths(requests), (std::vector<std::string>{kVersionFile, kArchive8}));
  EXPECT_EQ(requests[0].query.rfind("time=", 0), 0u) << requests[0].line;
  // "time=" is five characters long, so a query such as time=123 leaves 123 to be checked.
  EXPECT_TRUE(AllDigits(requests[0].query.substr(5))) << requests[0].line;
  EXPECT_EQ(requests[1].query, "");

  const std::string gu = Folder("Tessarin", "5");
  const std::string jre = Folder("jre", "8");
  // The temporary folder's name isn't known in advance, so it is read back from the log and used
  // to build the expected lines. If the line is missing, temp stays empty and the prefix check
  // after the loop fails.
  std::string temp;
  const std::string extracting = "[JREDownload] Extracting JRE archive to ";
  for (const std::string& line : o.lines) {
    if (line.rfind(extracting, 0) == 0) temp = line.substr(extracting.size());
  }
  EXPECT_EQ(temp.rfind(master_ + "/TessarinTemp-", 0), 0u) << o.result.out;
  // The server's URL already ends in a slash, so the file name is appended without one.
  const std::string version_url = server_->url() + "Tessarin-jre-version.txt?" + requests[0].query;
  // The order carries the meaning here: the signature is verified before anything from the new JRE
  // is run to regenerate the class data, and the folder gets its final name only after the
  // certificate store is replaced. The unpack200 path accordingly points into the temporary folder
  // first and into the final one after the rename.
  EXPECT_EQ(FirstOutOfOrder(o.lines,
                            {"+++ Start: Setting up online JRE",
                             "[Extractor] Online installer - no stored JRE. Skipping system JRE.",
                             "[JREDownload] Failed to pick up any existing system JRE, will download",
                             "[JREDownload] Fetching JRE Version from " + version_url,
                             "[JREDownload] Saving into " + gu + "/Tessarin-jre-version.txt",
                             "[JREDownload] JRE version downloaded OK [" + gu +
                                 "/Tessarin-jre-version.txt]",
                             "[JREDownload] JRE Version is 8",
                             "[Locating UP200] Unable to locate a up200 binary yet. Defaulting to (" +
                                 temp + "/bin/unpack200)",
                             extracting + temp,
                             "[Unarchiver] Archive signature verified.",
                             "[JREDownload] Regenerating jsa...",
                             "[JREDownload] Downloaded JRE is now ready.",
                             "[JREDownload] Finalising setup of new JRE 8",
                             "--- End: Setting up online JRE",
                             "[Extractor] JRE setup. Overriding cacerts.",
                             "[Extractor] Renamed JRE folder to " + jre,
                             "[Extractor] UP200 path is " + jre + "/bin/unpack200",
                             "[Extractor] Online installer - no app to extract",
                             "[Extractor] Will now run latest GU Tessarin-Tessarin-5-complete",
                             "[Extractor] Attempting spawn launch"}),
            "")
      << o.result.out;
  // With the system JRE skipped, the search must not even start, so no line of it may appear at
  // all.
  EXPECT_FALSE(HasLineStartingWith(o.lines, "[JRESearch]"));
  ExpectDownloadedJreInstalledAndLaunched(o);
}

TEST_F(OnlineInstall, SystemJreFoundThroughTwoLinksIsCopiedAsVersionZero) {
  // The server offers version 8 although the copy is installed as 00000000000, which shows that
  // the probe's answer doesn't name the copied JRE.
  Serve("8\n");
  // A home whose own name holds "bin", above its real bin folder.
  const std::string home = dir_ / "jvm/java-bin-17";
  std::string path = InstallSystemJre(home, 72, true);
  Outcome o = Run(Build(Describe(false)), {path});
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;

  const std::string jre = Folder("jre", "00000000000");
  const std::string links = dir_ / "links";
  // The first link is relative and is resolved against the folder that holds it, without tidying
  // the result, which is why "/path/../alternatives/java" appears as the source of the second
  // step. The second link is absolute and replaces the path entirely.
  EXPECT_EQ(FirstOutOfOrder(o.lines,
                            {"[Extractor] Online installer - no stored JRE, will check for "
                             "compatible system JRE",
                             "[JRESearch] 'which java' returned '" + links + "/path/java'",
                             "[JRESearch] Followed link " + links +
                                 "/path/java -> ../alternatives/java",
                             "[JRESearch] Followed link " + links + "/path/../alternatives/java -> " +
                                 home + "/bin/java",
                             "[JRESearch] Final possibleJavaExe is " + home,
                             "[JRESearch] JRE unpack200 exists " + home + "/bin/java",
                             "[JRESearch] JRE is valid, copying...",
                             "[Extractor] We are copying the JRE. We want to query the JRE version "
                             "to enable proxy detection.",
                             "[JREDownload] Finalising setup of new JRE 00000000000",
                             "[Extractor] Renamed JRE folder to " + jre,
                             "[Extractor] Attempting spawn launch"}),
            "")
      << o.result.out;
  EXPECT_FALSE(HasLine(o.lines, "[JREDownload] Failed to pick up any existing system JRE, will "
                                "download"));
  // Only the probe went to the server: the version file, stamped. No archive.
  std::vector<HttpRequest> requests = server_->Requests();
  ASSERT_EQ(Paths(requests), std::vector<std::string>{kVersionFile});
  EXPECT_EQ(requests[0].query.rfind("time=", 0), 0u);

  // Real files, not links; no class data dump and no "unrestricted" folder for a copy.
  EXPECT_EQ(onlinetest::FirstDifference(home, jre), "");
  struct stat st;
  // lstat doesn't follow links, so a bin/java that had been copied as a link would show up as one
  // here, whereas stat would report its target.
  ASSERT_EQ(lstat((jre + "/bin/java").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(PathExists(jre + "/unrestricted"));
  EXPECT_EQ(ReadFile(jre + "/lib/security/cacerts"), "override store");
  EXPECT_EQ(ListNames(master_),
            (std::vector<std::string>{"TSApps", "TSAppsSharedConfig",
                                      "Tessarin-Tessarin-5-complete",
                                      "Tessarin-jre-00000000000-complete", "TessarinLauncher",
                                      "install.lock", "logs"}));

  // The system java was asked its version, ran the compatibility class, and the copy now runs
  // the updater.
  std::string record = launchtest::WaitForFile(system_record_);
  // The same file collects several calls, so it exists long before the updater is started and
  // waiting for it once isn't enough. This rereads it every 20 ms, up to 250 times, which allows
  // about 5 seconds.
  for (int i = 0; i < 250 && record.find("com.example.Updater") == std::string::npos; ++i) {
    usleep(20000);
    record = ReadFile(system_record_);
  }
  std::vector<std::string> calls = testsupport::SplitLines(record);
  // Exactly three calls: a further start of the system java, such as a class data dump, would fail
  // here.
  ASSERT_EQ(calls.size(), 3u) << record;
  EXPECT_EQ(calls[0], "version");
  // The space after the path makes sure that the whole name of the binary matches. The
  // compatibility class runs on the original JRE, while the third call must come from the copy.
  EXPECT_EQ(calls[1].rfind(home + "/bin/java ", 0), 0u) << calls[1];
  EXPECT_NE(calls[1].find(" com.example.Compat "), std::string::npos) << calls[1];
  EXPECT_EQ(calls[2].rfind(jre + "/bin/" + kApp + " ", 0), 0u) << calls[2];
  EXPECT_NE(calls[2].find(" com.example.Updater "), std::string::npos) << calls[2];
}

// A wrapper built without an update server carries the sentinel URL, whose address no test may
// contact: a copied system JRE skips the probe, and a download fails at once.
TEST_F(OnlineInstall, SentinelUpdateUrlSkipsTheProbeAndFailsTheDownloadAtOnce) {
  WrapperDescription description = Describe(false);
  description.fields.update_url.clear();  // the builder writes the sentinel
  std::string copying = Build(description);
  Outcome copied = Run(copying, {InstallSystemJre(dir_ / "jvm/jre", 72, true)});
  ASSERT_EQ(copied.result.exit_status, 0) << copied.result.out;
  EXPECT_EQ(FirstOutOfOrder(copied.lines,
                            {"[JRESearch] JRE is valid, copying...",
                             "[Extractor] We are copying the JRE. We want to query the JRE version "
                             "to enable proxy detection.",
                             "[Extractor] Invalid Update URL. Skipping...",
                             "[JREDownload] Finalising setup of new JRE 00000000000"}),
            "")
      << copied.result.out;
  // Describe had filled in the test server's URL, but with the field cleared no version file may
  // be fetched, so none is saved beside the updater.
  EXPECT_FALSE(PathExists(Folder("Tessarin", "5") + "/Tessarin-jre-version.txt"));
  EXPECT_EQ(copied.result.out.find("[HttpDownloader]"), std::string::npos);

  // The first half left an installed JRE behind. It has to go, or the second run would find it
  // stored and have no reason to download.
  testsupport::RemoveTree(user_.home() + "/.Tessarin");
  description.fields.skip_system_jre = "1";
  Outcome downloading = Run(Build(description));
  EXPECT_EQ(downloading.result.exit_status, 1) << downloading.result.out;
  EXPECT_EQ(FirstOutOfOrder(downloading.lines,
                            {"[JREDownload] Failed to pick up any existing system JRE, will download",
                             std::string("[JREDownload] The update URL ") + kSentinelUpdateUrl +
                                 " names no update server",
                             "[JREDownload] Failed to download JRE version file"}),
            "")
      << downloading.result.out;
  // The refusal must come before the downloader is used at all, so not even a failed attempt may
  // be logged.
  EXPECT_EQ(downloading.result.out.find("[HttpDownloader]"), std::string::npos);
  ExpectNoJreFolder();
}

TEST_F(OnlineInstall, UnusableSystemJreLeadsToTheDownload) {
  struct Case {
    const char* name;
    int compatibility_status;
    bool with_unpack200;
    const char* line;
  };
  // Each case breaks one condition and meets the other: the first JRE has unpack200 but returns 1,
  // the second would return 72 but has no unpack200. The expected line therefore shows which check
  // turned it down.
  const Case cases[] = {
      {"fails the compatibility test", 1, true, "[JRESearch] JRE failed compatibility test"},
      {"lacks unpack200", 72, false, "[JRESearch] JRE does not exist or does not have unpack200"},
  };
  Serve("8\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    testsupport::RemoveTree(dir_ / "links");
    testsupport::RemoveTree(dir_ / "jvm");
    std::string path = InstallSystemJre(dir_ / "jvm/jre", c.compatibility_status, c.with_unpack200);
    Outcome o = Run(Build(Describe(false)), {path});
    ASSERT_EQ(o.result.exit_status, 0) << o.result.out;
    EXPECT_EQ(FirstOutOfOrder(o.lines,
                              {"[Extractor] Online installer - no stored JRE, will check for "
                               "compatible system JRE",
                               c.line,
                               "[JREDownload] Failed to pick up any existing system JRE, will "
                               "download",
                               "[JREDownload] Finalising setup of new JRE 8"}),
              "")
        << o.result.out;
    // A rejected system JRE must not leave a copy under version zero beside the downloaded one.
    EXPECT_FALSE(PathExists(Folder("jre", "00000000000")));
    ExpectDownloadedJreInstalledAndLaunched(o);
  }
}

TEST_F(OnlineInstall, ArchiveDroppedMidwayIsResumedAndInstalledWhole) {
  for (bool honour_range : {true, false}) {
    SCOPED_TRACE(honour_range ? "server honours Range" : "server ignores Range");
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    testsupport::TempDir root;
    // A server of its own for each round starts with an empty request list and no faults left
    // over, so the exact request comparison below holds for both rounds.
    testsupport::HttpServer server(root.path());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(onlinetest::WriteServerVersionFile(root.path(), "jre", "8\n"));
    ASSERT_TRUE(testsupport::WriteFile(root.path() + kArchive8, archive_));
    server.SetHonourRange(honour_range);
    HttpFault drop;
    // The repeat count is left at its default, so the fault cuts the first archive request and
    // lets the second one through. Only names with the archive suffix match, which leaves the
    // version file alone.
    drop.kind = HttpFault::kDropAfterBytes;
    drop.path_contains = "-archive.p2.l2";
    drop.bytes = archive_.size() / 2;
    server.AddFault(drop);
    root_ = root.path();  // for the version file comparison

    WrapperDescription description = Describe(true);
    description.fields.update_url = server.url();
    Outcome o = Run(Build(description));
    ASSERT_EQ(o.result.exit_status, 0) << o.result.out;
    EXPECT_TRUE(HasLine(o.lines, "[HttpDownloader] Initial download failed. Retrying..."))
        << o.result.out;
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(Paths(requests), (std::vector<std::string>{kVersionFile, kArchive8, kArchive8}));
    EXPECT_EQ(requests[1].range, "");
    // The retry asks for what is missing: if 300000 bytes arrived before the cut, it sends
    // "bytes=300000-". The request is the same in both rounds, but a server that ignores it sends
    // the archive from the start, and the part already received must not be used twice.
    EXPECT_EQ(requests[2].range, "bytes=" + std::to_string(archive_.size() / 2) + "-");
    // Byte for byte what the archive holds: the signature verified over the joined stream.
    ExpectDownloadedJreInstalledAndLaunched(o);
  }
}

TEST_F(OnlineInstall, RefusingProxyFailsTheFirstAttemptsAndTheRetriesGoDirect) {
  Serve("8\n");
  // Nothing listens on this port, so a connection through the proxy is refused at once instead of
  // timing out.
  std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) + "/";
  Outcome o = Run(Build(Describe(true)), {"http_proxy=" + proxy});
  ASSERT_EQ(o.result.exit_status, 0) << o.result.out;
  int retries = 0;
  for (const std::string& line : o.lines) {
    if (line == "[HttpDownloader] Initial download failed. Retrying...") ++retries;
  }
  EXPECT_EQ(retries, 2) << o.result.out;  // the version file and the archive
  // One request per file although each took two attempts, which shows that the first attempts
  // never reached the server and the retries bypassed the proxy.
  EXPECT_EQ(Paths(server_->Requests()), (std::vector<std::string>{kVersionFile, kArchive8}));
  ExpectDownloadedJreInstalledAndLaunched(o);
}

TEST_F(OnlineInstall, BadServerAnswersEndTheRunWithStatusOneAndNoJreFolder) {
  // Digits only, so nothing but the length can make this version invalid.
  const std::string fifty_one(51, '7');
  // Signed, then one byte of a file changed before compression: a well-formed stream whose
  // signature no longer matches.
  const std::string bad_archive =
      testsupport::TamperedArchive(*suite_ / "download-jre", "module image");
  // An empty result means that the altered archive could not be made. Serving it anyway would be
  // rejected for the wrong reason and hide the failure.
  ASSERT_NE(bad_archive, "");
  const std::string rejected = "[Unarchiver] ERROR - unable to verify signature of hash of archive.";
  struct Case {
    const char* name;
    // Called after the loop has created a fresh root folder and server. The lambdas reach server_
    // and root_ through the fixture when they run, so they act on the current server, not on the
    // one that existed when the table was built.
    std::function<void()> arrange;
    std::vector<std::string> lines;          // in this order
    std::vector<std::string> requested;      // paths asked of the server
  };
  const std::vector<Case> cases = {
      {"version file not found",
       [&] {
         Serve("8\n");
         HttpFault not_found;
         not_found.kind = HttpFault::kNotFound;
         not_found.path_contains = "-version.txt";
         server_->AddFault(not_found);
       },
       // The error page is the version file: its text up to the first blank is the version, and
       // the "archive" of that version is another error page, which has no signature.
       {"[JREDownload] Extracting version: <html><body><h1>404 ",
        "[JREDownload] JRE Version is <html><body><h1>404", rejected},
       {kVersionFile, "/Tessarin-jre-<html><body><h1>404-archive.p2.l2"}},
      {"51-character version",
       [&] { Serve(fifty_one + "\n"); },
       {"[JREDownload] Extracting version: " + fifty_one, "[JREDownload] Version invalid (too long)"},
       {kVersionFile}},
      {"empty version",
       [&] { Serve("\n8\n"); },
       {"[JREDownload] JRE Version is ",
        "[JREDownload] Failed to detect or download a JRE (no jre version)"},
       {kVersionFile}},
      {"bad signature",
       [&] {
         Serve("8\n");
         // Serve has just written the good archive, so this has to come second to replace it.
         ASSERT_TRUE(testsupport::WriteFile(root_ + kArchive8, bad_archive));
       },
       {"[JREDownload] Extracting JRE archive to ", rejected,
        "[Unarchiver] Tessarin will disregard this update."},
       {kVersionFile, kArchive8}},
      {"archive cut on both attempts",
       [&] {
         Serve("8\n");
         HttpFault drop;
         drop.kind = HttpFault::kDropAfterBytes;
         drop.path_contains = "-archive.p2.l2";
         drop.bytes = 4096;
         // Two cuts cover the first attempt and its retry, so the archive never arrives whole and
         // the missing rest must lead to a rejected signature, not to a partial JRE.
         drop.times = 2;
         server_->AddFault(drop);
       },
       {"[HttpDownloader] Initial download failed. Retrying...", rejected},
       {kVersionFile, kArchive8, kArchive8}},
      {"signed archive of a folder without bin/java",
       [&] {
         Serve("8\n");
         const std::string no_java = dir_ / "no-java";
         ASSERT_TRUE(testsupport::MakeDirs(no_java + "/lib"));
         ASSERT_TRUE(testsupport::WriteFile(no_java + "/lib/modules", "module image"));
         std::string error;
         // Replaces the archive from Serve with one signed by the proper key, so the signature
         // check passes and only the check of the JRE's contents can stop the install.
         ASSERT_TRUE(onlinetest::WriteServerArchive(root_, "jre", "8", no_java,
                                                    testsupport::TestSigningKey(), &error))
             << error;
       },
       // Whole and verified, but no JRE: it never becomes a "-complete" folder.
       {"[JREDownload] Extracting JRE archive to ",
        "[Extractor] The new JRE holds no bin/java and class library; not installing it"},
       {kVersionFile, kArchive8}},
      {"server refuses connections",
       [&] {
         server_.reset();  // nobody listens on its port any more
       },
       {"[JREDownload] Failed to download JRE version file"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    testsupport::RemoveTree(root_);
    ASSERT_TRUE(testsupport::MakeDirs(root_));
    server_ = std::make_unique<testsupport::HttpServer>(root_);
    ASSERT_TRUE(server_->ok());
    // Built before arrange, because the last case destroys the server and Describe needs its URL.
    std::string exe = Build(Describe(true));
    c.arrange();
    Outcome o = Run(exe);
    EXPECT_EQ(o.result.exit_status, 1) << o.result.out;
    // Matched as prefixes, in order.
    size_t at = 0;
    for (const std::string& want : c.lines) {
      while (at < o.lines.size() && o.lines[at].rfind(want, 0) != 0) ++at;
      // A missing line leaves the position at the end, so the expected lines after it are reported
      // as missing too; the first message is the one to look at.
      EXPECT_LT(at, o.lines.size()) << "missing: " << want << "\n" << o.result.out;
    }
    // The case of the refused connection has reset server_, so there is no request list to read.
    if (server_) {
      EXPECT_EQ(Paths(server_->Requests()), c.requested);
    }
    EXPECT_FALSE(HasLine(o.lines, "[Extractor] Attempting spawn launch"));
    ExpectNoJreFolder();
    EXPECT_TRUE(PathExists(Folder("Tessarin", "5")));  // the updater install stands
  }
}

TEST_F(OnlineInstall, SilentAndPrepareOnlyDownloadsNeverShowTheSplash) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int shown;  // the extraction's own showSplash, then the download's two
  };
  // The wrapper's silent parameter is set to "/quiet" below while the last case passes "/Quiet",
  // so the switch has to be recognised regardless of case.
  const Case cases[] = {
      {"plain run", {}, 3},
      {"prepare only", {"TSPREPARE_FOR_LAUNCH_ONLY"}, 0},
      {"silent switch", {"/Quiet"}, 0},
  };
  Serve("8\n");
  WrapperDescription description = Describe(true);
  description.fields.silent_parameter = "/quiet";
  std::string exe = Build(description);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(user_.home() + "/.Tessarin");
    // The run is set up by hand because Run passes no arguments beyond "-s". The ownership and
    // proxy steps are therefore repeated here.
    testsupport::ChownTree(user_.home(), user_.uid(), user_.gid());
    testsupport::RunOptions options = user_.Options();
    options.unset_env = kProxyVariables;
    options.unset_env.push_back("DISPLAY");
    options.env.push_back(std::string(offlinetest::kRecordVariable) + "=" + record_);
    options.drain_seconds = 0;
    std::vector<std::string> argv = {exe, "-s"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::RunResult r = testsupport::RunProcess(argv, options);
    ASSERT_EQ(r.exit_status, 0) << r.out;
    int shown = 0;
    // The count is taken from the raw output. Each search resumes one character past the start of
    // the last match, without which the same occurrence would be found forever.
    for (size_t at = 0; (at = r.out.find("[Splash] showSplash()", at)) != std::string::npos; ++at) {
      ++shown;
    }
    EXPECT_EQ(shown, c.shown) << r.out;
    // Hiding the splash must not suppress the work: the JRE has to be downloaded and installed in
    // the silent cases too.
    EXPECT_TRUE(PathExists(Folder("jre", "8") + "/bin/java"));
  }
}

TEST_F(OnlineInstall, WrapperWithoutAPublicKeyDownloadsNoJre) {
  Serve("8\n");
  WrapperDescription description = Describe(true);
  StaticFieldValues fields;
  std::vector<TailEntry> entries;
  std::string error;
  // Does in two steps what Build does in one, because the public key can only be cleared between
  // preparing the fields and writing them into the executable.
  ASSERT_TRUE(PrepareWrapper(description, dir_.path(), &fields, &entries, &error)) << error;
  fields.public_key.clear();
  std::string exe = dir_ / "keyless";
  ASSERT_TRUE(WriteWrappedExecutable(testsupport::LauncherPath(), fields, entries,
                                     description.params, exe, &error))
      << error;
  Outcome o = Run(exe);
  EXPECT_EQ(o.result.exit_status, 1) << o.result.out;
  EXPECT_TRUE(HasLine(o.lines, "[JREDownload] No public key to verify a downloaded JRE with; not "
                               "downloading one"))
      << o.result.out;
  // Even the version file isn't requested, so the missing key must be noticed before the first
  // contact with the server and not when the archive is verified.
  EXPECT_TRUE(server_->Requests().empty());
  ExpectNoJreFolder();
}

}  // namespace
