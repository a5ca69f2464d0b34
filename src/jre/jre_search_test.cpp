/*
 * Tests the search for a system Java runtime, from the helpers that follow links and trim the path
 * up to whole runs of JRESearch against a fake runtime. Each whole run happens in a child process,
 * which prints the version and temporary folder it got; the parent picks these and the log lines
 * out of the captured output. The fake runtime notes what it was asked in a record file, so the
 * tests can tell how far the search went before it stopped. The fixture supplies a master folder
 * with an updater, which the compatibility test needs.
 */
#include "jre/jre_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/launch_fixtures.h"
#include "support/online_fixtures.h"
#include "support/tail_fixtures.h"
#include "support/paths.h"
#include "support/test_support.h"
#include "tail/property_block.h"

namespace {

using tailtest::HasLine;
using testsupport::PathExists;
using testsupport::ReadFile;

// For "/bin/java" the last "bin" is at index 1, which leaves "/", and dropping that slash leaves
// "". JRESearch takes an empty home as nothing found.
TEST(TrimToJreHome, CutsAtTheLastBinAndDropsOneFinalSlash) {
  struct Case {
    const char* path;
    const char* home;
  };
  const Case cases[] = {
      {"/usr/lib/jvm/java-17/bin/java", "/usr/lib/jvm/java-17"},
      // A home whose own name holds "bin" is not cut too early.
      {"/opt/binaries/jre-bin/bin/java", "/opt/binaries/jre-bin"},
      {"/opt/jre/java", "/opt/jre/java"},  // no "bin": the path is the home
      {"/bin/java", ""},                   // nothing left above bin
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimToJreHome(c.path), c.home) << c.path;
}

TEST(FollowJavaLinks, FollowsAbsoluteAndRelativeLinksToTheRealFile) {
  testsupport::TempDir dir;
  ASSERT_TRUE(onlinetest::MakeFakeSystemJre(dir / "jre", 72, true));
  std::string path_dir;
  // The first link is relative, path_dir/java to ../alternatives/java, and the second leads by an
  // absolute path to the real file, so one call covers both kinds of target.
  ASSERT_TRUE(onlinetest::LinkJavaTwice(dir / "links", dir / "jre/bin/java", &path_dir));
  // The relative link is read from its own folder, not from the current one.
  EXPECT_EQ(FollowJavaLinks(path_dir + "/java"), dir / "jre/bin/java");
  // A path that is no symbolic link comes back unchanged.
  EXPECT_EQ(FollowJavaLinks(dir / "jre/bin/java"), dir / "jre/bin/java");  // no link at all
}

// In the loop, a leads to b and b back to a, so every step finds another link until kMaxJavaLinks
// have been followed and the result is "".
TEST(FollowJavaLinks, GivesUpOnALoopAndOnADanglingChain) {
  testsupport::TempDir dir;
  ASSERT_EQ(symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "b").c_str()), 0);
  EXPECT_EQ(FollowJavaLinks(dir / "a"), "");
  // A link to nothing ends the chain at the missing target, which the search then rejects.
  ASSERT_EQ(symlink("missing", (dir / "c").c_str()), 0);
  // lstat fails on the missing target, so it does not count as a link and its path is returned as
  // the end of the chain.
  EXPECT_EQ(FollowJavaLinks(dir / "c"), dir / "missing");
}

// One JRESearch in a child process (it changes PATH and the current folder, may end the process
// and spawns children), with "which java" looking along path.
struct SearchRun {
  // The child's exit status tells an early return of JRESearch, which ends with 0, from its
  // exit(1).
  testsupport::ChildResult child;
  std::vector<std::string> lines;
  std::string version;
  std::string temp;
};

SearchRun Search(const std::string& path, const std::string& master, const std::string& required,
                 const std::string& record, bool autotest = false) {
  SearchRun run;
  run.child = testsupport::RunInChild([&] {
    // The new PATH decides which java the search finds and stays inside the child, so later tests
    // keep their own.
    setenv("PATH", path.c_str(), 1);
    // With the master folder as current folder, files made by a stray shell command would land
    // there, where the tests look for them.
    if (chdir(master.c_str()) != 0) _exit(3);
    setenv(onlinetest::kSystemRecordVariable, record.c_str(), 1);
    // Both buffers start empty because JRESearch leaves them as they were when it finds nothing
    // usable; the checks for "" rely on that.
    char version[kPathBufferSize] = {};
    char temp[kPathBufferSize] = {};
    PropertyBlock* block = CreatePropertyBlock();
    JRESearch(version, sizeof version, autotest, required.c_str(), master.c_str(), temp,
              sizeof temp, block, 0, nullptr, "http://127.0.0.1:9/", nullptr, "/opt/launcher");
    // The leading newline puts the markers on lines of their own even if the output before them
    // ended without one.
    printf("\nRESULT-VERSION %s\nRESULT-TEMP %s\n", version, temp);
  });
  run.lines = tailtest::LoggedLines(run.child.output);
  // The child's variables are not visible here, so the results travel as text. The offsets 15 and
  // 12 are the lengths of the two markers, their blank included.
  for (const std::string& line : testsupport::SplitLines(run.child.output)) {
    if (line.rfind("RESULT-VERSION ", 0) == 0) run.version = line.substr(15);
    if (line.rfind("RESULT-TEMP ", 0) == 0) run.temp = line.substr(12);
  }
  return run;
}

class JreSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = dir_ / "master";
    record_ = dir_ / "record";
    // Without an updater folder JRESearch ends the process with status 1, so every test starts
    // with one; the test of that exit removes it again.
    ASSERT_TRUE(launchtest::InstallUpdater(master_, "5", launchtest::SimpleLaunchSpec()));
  }

  // A stand-in system JRE at home, reached through two links; returns the PATH that finds it.
  std::string InstallSystemJre(const std::string& home, int compatibility_status,
                               bool with_unpack200) {
    // The status decides the compatibility test: the runs here pass it with 72 and fail it with 1.
    EXPECT_TRUE(onlinetest::MakeFakeSystemJre(home, compatibility_status, with_unpack200));
    std::string path_dir;
    EXPECT_TRUE(onlinetest::LinkJavaTwice(dir_ / "links", home + "/bin/java", &path_dir));
    // The folder with the links comes first, so its java wins over an installed one. The system
    // folders stay on the path because "which" itself is looked up there.
    return path_dir + ":/usr/bin:/bin";
  }

  std::vector<std::string> MasterEntries() {
    std::vector<std::string> names;
    for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(master_))) {
      // Keeps only folders directly under the master folder, whose single slash is the last
      // character: "a/" stays, while "a/b", "a/b/" and a plain file "a" are dropped.
      if (line.find('/') == line.size() - 1) names.push_back(line);
    }
    return names;
  }

  testsupport::TempDir dir_;
  std::string master_;
  // Only the path is set up here; the file appears once the fake java has been asked something, so
  // its absence proves that it never ran.
  std::string record_;
};

TEST_F(JreSearchTest, UsableJreBehindTwoLinksIsTestedAndCopiedWithRealFiles) {
  // The "bin" inside the home's own name checks that the cut is made at the last one:
  // ".../jdk-bin-17/bin/java" must become ".../jdk-bin-17".
  const std::string home = dir_ / "jvm/jdk-bin-17";
  std::string path = InstallSystemJre(home, 72, true);
  const std::string path_dir = dir_ / "links/path";
  // A link inside the JRE, as distributions make them: the copy holds the file, not the link.
  ASSERT_TRUE(testsupport::WriteFile(dir_ / "shared-cacerts", "system store"));
  ASSERT_EQ(symlink((dir_ / "shared-cacerts").c_str(), (home + "/lib/security/cacerts").c_str()),
            0);

  SearchRun run = Search(path, master_, "11", record_);
  ASSERT_EQ(run.child.exit_status, 0) << run.child.output;
  EXPECT_EQ(run.version, "00000000000") << run.child.output;
  // rfind with position 0 is a test for a prefix; the end of the folder's name is chosen during
  // the run and cannot be compared.
  EXPECT_EQ(run.temp.rfind(master_ + "/TessarinTemp-", 0), 0u) << run.temp;
  // The second link is logged as path_dir/../alternatives/java because a relative target is
  // appended to the link's folder without resolving the "..".
  for (const std::string& line : std::vector<std::string>{
           "[JRESearch] 'which java' returned '" + path_dir + "/java'",
           "[JRESearch] Followed link " + path_dir + "/java -> ../alternatives/java",
           "[JRESearch] Followed link " + path_dir + "/../alternatives/java -> " + home + "/bin/java",
           "[JRESearch] Final possibleJavaExe is " + home,
           "[JRESearch] Looking at JRE " + home + "/bin/java",
           "[JRESearch] JRE unpack200 exists " + home + "/bin/java",
           "[JRESearch] JRE is valid, copying...",
           "[JRESearch] Running cp -Lrf \"" + home + "\" \"" + run.temp + "\"",
           "[JRESearch] Running chmod -R 755 \"" + run.temp + "/bin\""}) {
    EXPECT_TRUE(HasLine(run.lines, line)) << line << "\n" << run.child.output;
  }
  // The version was asked for, then the compatibility class ran on the system java.
  std::vector<std::string> record = testsupport::SplitLines(ReadFile(record_));
  // Exactly two entries: a further start of the java would fail the test as well as a missing one.
  ASSERT_EQ(record.size(), 2u) << ReadFile(record_);
  EXPECT_EQ(record[0], "version");
  // The class must run on the resolved path under home, not on the link found by "which".
  EXPECT_EQ(record[1].rfind(home + "/bin/java ", 0), 0u) << record[1];
  EXPECT_NE(record[1].find(" com.example.Compat "), std::string::npos) << record[1];

  // The files must lie directly in the temporary folder. Had that folder existed before the copy,
  // cp would have put them one level deeper, in a subfolder named after home.
  EXPECT_EQ(onlinetest::FirstDifference(home, run.temp), "");
  struct stat st;
  // lstat is needed here, since stat would follow a copied link and report a regular file either
  // way.
  ASSERT_EQ(lstat((run.temp + "/lib/security/cacerts").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(stat((run.temp + "/bin/unpack200").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions set by chmod -R 755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(JreSearchTest, UnusableJresAreLeftAlone) {
  struct Case {
    const char* name;
    int compatibility_status;
    bool with_unpack200;
    const char* required;
    const char* line;
    std::vector<std::string> record;  // what the system java was asked
  };
  // A missing unpack200 and a version that is too old log the same line; only the record tells
  // them apart, empty in the first case and holding "version" in the second.
  const Case cases[] = {
      {"fails the compatibility test", 1, true, "11", "[JRESearch] JRE failed compatibility test",
       {"version", "compat"}},
      // Rejected before its version is asked for.
      {"lacks unpack200", 72, false, "11",
       "[JRESearch] JRE does not exist or does not have unpack200", {}},
      {"too old", 72, true, "18", "[JRESearch] JRE does not exist or does not have unpack200",
       {"version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh start: the links and the runtime are created again under the same
    // names, and an old record would be counted as this run's.
    testsupport::RemoveTree(dir_ / "links");
    testsupport::RemoveTree(dir_ / "jvm");
    unlink(record_.c_str());
    std::string path = InstallSystemJre(dir_ / "jvm/jre", c.compatibility_status,
                                        c.with_unpack200);
    SearchRun run = Search(path, master_, c.required, record_);
    ASSERT_EQ(run.child.exit_status, 0) << run.child.output;
    EXPECT_TRUE(HasLine(run.lines, c.line)) << run.child.output;
    EXPECT_EQ(run.version, "");
    EXPECT_EQ(run.temp, "");
    EXPECT_FALSE(HasLine(run.lines, "[JRESearch] JRE is valid, copying..."));
    std::vector<std::string> record = testsupport::SplitLines(ReadFile(record_));
    for (std::string& line : record) {
      // The entry for the compatibility run holds a whole command line that varies with the paths,
      // so it is reduced to one fixed word before comparing.
      if (line != "version") line = "compat";
    }
    EXPECT_EQ(record, c.record);
    // Nothing was added to the master folder but the launch properties of the test.
    EXPECT_EQ(MasterEntries(), (std::vector<std::string>{"Tessarin-Tessarin-5-complete/"}));
  }
}

TEST_F(JreSearchTest, AHomeNameWithShellCharactersIsCopiedLiterally) {
  // Each of the three commands would create its own file, so a failure shows which kind of shell
  // syntax was expanded: $(), backticks or the semicolon.
  const std::string home = dir_ / "jvm/jre \"$(touch pwned)\" `touch pwned2`; touch pwned3";
  SearchRun run = Search(InstallSystemJre(home, 72, true), master_, "", record_);
  ASSERT_EQ(run.child.exit_status, 0) << run.child.output;
  ASSERT_EQ(run.version, "00000000000") << run.child.output;
  EXPECT_EQ(onlinetest::FirstDifference(home, run.temp), "");
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(PathExists(master_ + "/" + name)) << name;
  }
}

TEST_F(JreSearchTest, NoUpdaterFolderEndsTheRun) {
  std::string path = InstallSystemJre(dir_ / "jvm/jre", 72, true);
  testsupport::RemoveTree(master_ + "/Tessarin-Tessarin-5-complete");
  SearchRun run = Search(path, master_, "", record_);
  // The exit comes after the version check and before the compatibility test, inside JRESearch, so
  // the child never prints its result lines.
  EXPECT_EQ(run.child.exit_status, 1) << run.child.output;
  EXPECT_TRUE(HasLine(run.lines,
                      "[JRESearch] ****************************** No latest App version even "
                      "after download!"))
      << run.child.output;
}

TEST_F(JreSearchTest, AutotestLooksAtTheFixedPathInstead) {
  // A usable runtime is on the path on purpose: "which java" still runs, but its answer must be
  // dropped in favour of the fixed path. The empty version below relies on no usable runtime being
  // installed at that path.
  SearchRun run = Search(InstallSystemJre(dir_ / "jvm/jre", 72, true), master_, "", record_, true);
  ASSERT_EQ(run.child.exit_status, 0) << run.child.output;
  EXPECT_TRUE(HasLine(run.lines,
                      "AutoTesting - will fake possible jave exe to '/opt/JRE_TSAutoTest/bin/java'"));
  EXPECT_TRUE(HasLine(run.lines, "[JRESearch] 'which java' returned '/opt/JRE_TSAutoTest/bin/java'"));
  EXPECT_TRUE(HasLine(run.lines, "[JRESearch] Looking at JRE /opt/JRE_TSAutoTest/bin/java"));
  EXPECT_EQ(run.version, "");
  EXPECT_FALSE(PathExists(record_));  // the system java was never asked
}

TEST_F(JreSearchTest, NoJavaOnThePathFindsNothing) {
  testsupport::TempDir empty;
  // Only an empty folder on PATH: not even "which" is found, and the search ends at once.
  SearchRun run = Search(empty.path(), master_, "", record_);
  // Finding nothing is an ordinary return, not an exit with an error status.
  ASSERT_EQ(run.child.exit_status, 0) << run.child.output;
  EXPECT_EQ(run.version, "");
  EXPECT_FALSE(HasLine(run.lines, "[JRESearch] JRE is valid, copying..."));
}

}  // namespace
