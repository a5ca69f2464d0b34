/*
 * Runs the install layout functions against the real file system, mostly in throwaway folders, and
 * compares folder listings, permission bits and log text with the expected result. Log lines count
 * as behaviour here, so the calls that print sit between CaptureStdout and GetCapturedStdout, and
 * one capture has to end before the next begins. Small helpers turn a folder into a set of names
 * and a path into its mode. The per-user shared dir depends on the real user id, so that call is
 * made in a forked child that has switched users, with its answer sent back through a pipe.
 */
#include "layout/install_layout.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "layout/in_use_lock.h"
#include "support/log.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

// A set makes the comparisons independent of the order in which readdir returns entries. A folder
// that cannot be opened gives the same empty set as an empty folder, so an empty result alone does
// not prove that the folder exists.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// The mask 07777 keeps the sticky, setuid and setgid bits, so 01777 and 0777 stay distinct. A path
// that cannot be examined gives -1, which equals no mode.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Runs GetSharedDir as the throwaway user in a child, with HOME pointing elsewhere, and returns
// what it printed and the shared dir it answered.
std::string SharedDirAsUser(const testsupport::ThrowawayUser& user, const char* install_type,
                            const std::string& fake_home, std::string* log) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  // The capture must start before the fork: the child inherits the redirected standard output, so
  // its log lines land where the parent collects them.
  testing::internal::CaptureStdout();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group changes first, because after setuid has given up root the process may no longer
    // change its group. Exiting here leaves the pipe empty, so the caller gets "".
    if (setgid(user.gid()) != 0 || setuid(user.uid()) != 0) _exit(2);
    setenv("HOME", fake_home.c_str(), 1);
    char* dir = GetSharedDir(install_type);
    if (write(fds[1], dir, strlen(dir)) < 0) _exit(3);
    // _exit does not flush stdio buffers, so without this the child's buffered log lines would be
    // lost. A plain exit would also run the test program's own exit handlers in the child.
    fflush(stdout);
    _exit(0);
  }
  // While the parent keeps its own copy of the write end open, the read loop below would never see
  // end of file.
  close(fds[1]);
  std::string answer;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // End of file on the pipe comes when the child exits, which is after its fflush, so the captured
  // log is complete by now. The wait reaps the child.
  waitpid(pid, &status, 0);
  *log = testing::internal::GetCapturedStdout();
  return answer;
}

TEST(InstallLayout, OnlyPermAllIsForAllUsers) {
  EXPECT_TRUE(IsInstallForAllUsers("perm_all"));
  // Near misses: another case, a trailing space and the empty string must fail, so neither a
  // prefix match nor a case-blind one would pass.
  for (const char* other : {"perm_user", "", "PERM_ALL", "perm_all ", "temp"}) {
    EXPECT_FALSE(IsInstallForAllUsers(other)) << other;
  }
}

TEST(InstallLayout, PermAllSharesOptWithoutTouchingIt) {
  testing::internal::CaptureStdout();
  char* dir = GetSharedDir("perm_all");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(dir, "/opt");
  EXPECT_NE(log.find("Permanent install for all users\n"), std::string::npos);
  // An install for all users must not report a home folder, because "/opt" does not depend on one.
  EXPECT_EQ(log.find("HomeDir"), std::string::npos);
  free(dir);
}

// The home comes from the password database of the real user, never from HOME; per-user and
// temporary installs share it and only their log lines differ.
TEST(InstallLayout, PerUserSharedDirIsTheRealUsersHomeNotHOME) {
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  TempDir decoy;
  // Open to everyone so that the throwaway user could create something here. Otherwise the final
  // check for an empty decoy would pass merely because access was denied.
  chmod(decoy.path().c_str(), 0777);
  struct Case {
    const char* type;
    const char* line;
  } cases[] = {{"perm_user", "Permanent install for current user\n"},
               {"", "Temporary install\n"},
               {"temp", "Temporary install\n"}};
  for (const Case& c : cases) {
    std::string log;
    std::string dir = SharedDirAsUser(user, c.type, decoy.path(), &log);
    EXPECT_EQ(dir, user.home() + "/.Tessarin") << c.type;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("HomeDir is " + user.home() + "\n"), std::string::npos) << log;
    EXPECT_TRUE(PathExists(user.home() + "/.Tessarin"));
  }
  EXPECT_TRUE(Listing(decoy.path()).empty());
}

// The tree is built anew for each mode, since the clean-up consumes it. It mixes version folders
// with and without a marker, plain files, links, and a version folder nested in "Damaged".
TEST(InstallLayout, RepairKeepsStateAndTempFoldersReinstallKeepsOnlyTheInstallLock) {
  for (bool reinstall : {false, true}) {
    TempDir dir;
    std::string master = dir / "Tessarin-App";
    for (const char* sub : {"logs", "TSApps", "Damaged/Tessarin-jre-1-complete",
                            "Tessarin-Tessarin-5-complete/bin", "Tessarin-jre-8-complete",
                            "TessarinTemp-1700000000-7-app"}) {
      ASSERT_TRUE(MakeDirs(master + "/" + sub));
    }
    std::string error;
    // A marker that nobody has locked does not mean the folder is in use, so this one must go in
    // both modes. Its neighbour Tessarin-Tessarin-5-complete has no marker at all and must go too.
    ASSERT_TRUE(CreateInUseMarker((master + "/Tessarin-jre-8-complete").c_str(), &error));
    WriteFile(master + "/logs/Wrapper-old.log", "old");
    WriteFile(master + "/install.lock", "");
    // Files and links of any name, a version's prefix included; the link's target is outside.
    WriteFile(master + "/Tessarin-readme", "read me");
    WriteFile(master + "/notes.txt", "notes");
    ASSERT_TRUE(MakeDirs(dir / "outside/kept"));
    // A link named like a version folder: a repair leaves it in place, while a reinstall removes
    // the link itself but nothing behind it.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (master + "/Tessarin-jre-9-complete").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (master + "/elsewhere").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CleanMasterFolder(master.c_str(), reinstall));
    std::string log = testing::internal::GetCapturedStdout();
    if (reinstall) {
      // The lock file stays: another process may hold or wait on it.
      EXPECT_EQ(Listing(master), (std::set<std::string>{"install.lock"}));
      EXPECT_NE(log.find("[Extractor] Performing reinstall..."), std::string::npos);
    } else {
      // Only folders of a version's name go in a repair; a stray file of such a name stays.
      EXPECT_EQ(Listing(master),
                (std::set<std::string>{"logs", "TSApps", "Damaged", "install.lock", "notes.txt",
                                       "elsewhere", "Tessarin-readme", "Tessarin-jre-9-complete",
                                       "TessarinTemp-1700000000-7-app"}));
      // Only direct entries of the master folder are candidates, so a version name one level down
      // survives a repair.
      EXPECT_TRUE(PathExists(master + "/Damaged/Tessarin-jre-1-complete"));
      EXPECT_NE(log.find("[Extractor] Performing repair..."), std::string::npos);
    }
    // Checked in both modes, because following either link during removal would delete this folder
    // outside the master.
    EXPECT_TRUE(PathExists(dir / "outside/kept"));
  }
}

// A version folder something runs from is never removed: the clean-up removes nothing at all.
TEST(InstallLayout, CleanUpRemovesNothingWhileAVersionFolderIsInUse) {
  for (bool reinstall : {false, true}) {
    TempDir dir;
    std::string master = dir / "Tessarin-App";
    std::string error;
    for (const char* sub : {"logs", "Tessarin-Tessarin-5-complete", "Tessarin-jre-8-complete"}) {
      ASSERT_TRUE(MakeDirs(master + "/" + sub));
      ASSERT_TRUE(CreateInUseMarker((master + "/" + sub).c_str(), &error));
    }
    InUseLock running;
    ASSERT_TRUE(running.LockShared((master + "/Tessarin-jre-8-complete").c_str(), &error));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CleanMasterFolder(master.c_str(), reinstall));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Tessarin-jre-8-complete is in use"), std::string::npos) << log;
    // The version folder that is not locked has to remain as well, and so does "logs" in a
    // reinstall: one folder in use blocks the whole clean-up, not just its own removal.
    EXPECT_EQ(Listing(master), (std::set<std::string>{"logs", "Tessarin-Tessarin-5-complete",
                                                      "Tessarin-jre-8-complete"}));
  }
}

TEST(InstallLayout, CleaningAMissingMasterFolderDoesNothing) {
  TempDir dir;
  testing::internal::CaptureStdout();
  CleanMasterFolder((dir / "Tessarin-None").c_str(), true);
  CleanMasterFolder((dir / "Tessarin-None").c_str(), false);
  std::string log = testing::internal::GetCapturedStdout();
  // Neither mode may announce itself, and the listing below shows that the missing folder was not
  // created as a side effect.
  EXPECT_EQ(log.find("Performing"), std::string::npos);
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(InstallLayout, OpenLogFileCreatesTheLayoutAndLogsThere) {
  TempDir dir;
  std::string master = dir / "Tessarin-My App";
  testing::internal::CaptureStdout();
  OpenLogFile(false, master.c_str());
  LogLine("[Test] into the file\n");
  // Ends logging to the file before it is read back, so the content compared below is final.
  CloseLogFile();
  std::string log = testing::internal::GetCapturedStdout();
  // The empty suffix stands for the master folder itself, which did not exist before the call.
  for (const char* sub : {"", "/logs", "/TSApps", "/TSAppsSharedConfig"}) {
    EXPECT_EQ(ModeOf(master + sub), 0755) << sub;
  }
  std::set<std::string> logs = Listing(master + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = *logs.begin();
  // Four digits for the year, five two-digit groups from month to second, then exactly three
  // digits of milliseconds.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Wrapper-\d{4}(-\d\d){5}-\d{3}\.log)"))) << name;
  EXPECT_NE(log.find("[Extractor] Logging to " + master + "/logs/" + name + "\n"),
            std::string::npos);
  std::string content = testsupport::ReadFile(master + "/logs/" + name);
  EXPECT_NE(content.find("[Test] into the file"), std::string::npos);
  // The "Logging to" line itself only went to standard output.
  EXPECT_EQ(content.find("Logging to"), std::string::npos);
}

TEST(InstallLayout, UnwritableLogsFolderLeavesLoggingOnStandardOutput) {
  TempDir dir;
  std::string master = dir / "Tessarin-App";
  ASSERT_TRUE(MakeDirs(master));
  // A plain file where the folder belongs makes opening the log fail even for root, whom
  // permission bits would not stop.
  ASSERT_TRUE(WriteFile(master + "/logs", "not a folder"));
  testing::internal::CaptureStdout();
  OpenLogFile(true, master.c_str());
  LogLine("[Test] still here\n");
  CloseLogFile();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Extractor] Logging to " + master + "/logs/Wrapper-"), std::string::npos);
  EXPECT_NE(log.find("[Test] still here"), std::string::npos);
  // The obstacle must be left as it was, neither replaced by a folder nor written to.
  EXPECT_EQ(testsupport::ReadFile(master + "/logs"), "not a folder");
}

TEST(InstallLayout, VersionAndTempFolderNames) {
  TempDir dir;
  char out[kSharedDirSize];
  // The version is used as text, so the leading zeros of "0005" stay in the name.
  ASSERT_TRUE(VersionFolderPath(out, sizeof out, "/opt/Tessarin-My App", "Tessarin", "0005"));
  EXPECT_STREQ(out, "/opt/Tessarin-My App/Tessarin-Tessarin-0005-complete");

  // The count in the name includes "." and "..": with "a" as the one real entry it is 3, which the
  // pattern below expects.
  ASSERT_TRUE(MakeDirs(dir / "a"));
  char first[kSharedDirSize];
  char second[kSharedDirSize];
  ASSERT_TRUE(TempFolderPath(first, sizeof first, dir.path().c_str()));
  ASSERT_TRUE(TempFolderPath(second, sizeof second, dir.path().c_str()));
  std::regex pattern(dir.path() + R"(/TessarinTemp-(\d+)-3-app)");
  EXPECT_TRUE(std::regex_match(std::string(first), pattern)) << first;
  // Nothing checks that the name is free: within one second the names repeat.
  if (std::string(first) != second) {
    EXPECT_TRUE(std::regex_match(std::string(second), pattern)) << second;
  }
  // A folder that cannot be listed is no error here; it counts as 0 entries.
  ASSERT_TRUE(TempFolderPath(out, sizeof out, (dir / "missing").c_str()));
  EXPECT_TRUE(std::regex_match(std::string(out), std::regex(".*/missing/TessarinTemp-\\d+-0-app")));
}

TEST(InstallLayout, NamesThatDoNotFitAreRefusedNotCut) {
  // The version path needs 46 characters and a terminator, so 40 bytes are too few. The temporary
  // path has 39 characters before its time even starts.
  char small[40];
  testing::internal::CaptureStdout();
  EXPECT_FALSE(VersionFolderPath(small, sizeof small, "/opt/Tessarin-App", "Tessarin", "5"));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(TempFolderPath(small, sizeof small, "/opt/Tessarin-Application"));
  EXPECT_STREQ(small, "");
  // Ends the capture that keeps the logged refusals out of the test output; the text itself is not
  // checked.
  testing::internal::GetCapturedStdout();
}

TEST(InstallLayout, UnrestrictedFolder) {
  TempDir dir;
  testing::internal::CaptureStdout();
  CreateUnrestrictedFolder(dir.path().c_str());
  std::string log = testing::internal::GetCapturedStdout();
  // Made by root it serves every user of an install for all users: writable by all, sticky.
  EXPECT_EQ(ModeOf(dir / "unrestricted"), geteuid() == 0 ? 01777 : 0755);
  EXPECT_NE(log.find("[Extractor] Creating unrestricted directory under " + dir.path() + "\n"),
            std::string::npos);
}

}  // namespace
