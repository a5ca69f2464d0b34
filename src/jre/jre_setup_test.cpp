/*
 * Runs the JRE set-up functions on throwaway folders and checks what they leave on disk: file
 * modes, contents and the paths returned. Where a dump is expected, bin/java is a shell script
 * that writes its arguments to bin/args, so no JVM is needed. Files start with modes other than
 * 0755 wherever a test looks for a mode change, so a 0755 afterwards comes from the function under
 * test. Each case builds its own folder and shares no state with the others.
 */
#include "jre/jre_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// set-id and sticky bits, so a match with 0755 also shows that none of them is set; -1 stands for
// a missing file.
int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Extracted files carry no mode: java must be made executable before the dump can run.
TEST(JreSetup, RegenerateJsaMakesJavaExecutableAndRunsTheDump) {
  TempDir jre;
  ASSERT_TRUE(MakeDirs(jre / "bin"));
  ASSERT_TRUE(WriteFile(jre / "bin/java",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n", 0644));
  regenerateJsa(jre.path().c_str());
  EXPECT_EQ(ModeOf(jre / "bin/java"), 0755);
  // The file is read without polling, so this also relies on regenerateJsa waiting for its child.
  EXPECT_EQ(ReadFile(jre / "bin/args"), "-Xshare:dump\n");
}

// Not even bin/ exists here, so the mode change has to fail and only the returned path is left to
// check.
TEST(JreSetup, MakeJavaExecutableReturnsThePathEvenWithoutJava) {
  TempDir jre;
  EXPECT_EQ(makeJavaExecutable(jre.path().c_str()), jre / "bin/java");
}

TEST(JreSetup, Unpack200GetsMode755OnlyWhenItExistsInAnInstallForAllUsers) {
  struct Case {
    bool exists;
    bool all_users;
    int mode_after;  // -1: still missing
  };
  // The tool is written with 0600, so the second case shows an untouched mode; the third shows
  // that all_users does not create a missing tool.
  for (const Case& c : {Case{true, true, 0755}, Case{true, false, 0600}, Case{false, true, -1}}) {
    SCOPED_TRACE(std::to_string(c.exists) + "/" + std::to_string(c.all_users));
    TempDir jre;
    ASSERT_TRUE(MakeDirs(jre / "bin"));
    if (c.exists) {
      ASSERT_TRUE(WriteFile(jre / "bin/unpack200", "tool", 0600));
    }
    EXPECT_EQ(locateUnpack200(c.all_users, jre.path().c_str()), jre / "bin/unpack200");
    EXPECT_EQ(ModeOf(jre / "bin/unpack200"), c.mode_after);
  }
}

TEST(JreSetup, OverrideCacertsReplacesOrAddsTheStoreOnlyWhenAnOverrideExists) {
  struct Case {
    const char* name;
    bool override_exists;
    bool target_exists;
    const char* store_after;  // nullptr: no store
  };
  for (const Case& c :
       {Case{"replaced", true, true, "override"}, Case{"added", true, false, "override"},
        Case{"no override", false, true, "own"}, Case{"neither", false, false, nullptr}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(MakeDirs(dir / "jre/lib/security"));
    if (c.override_exists) {
      ASSERT_TRUE(WriteFile(dir / "cacerts", "override"));
    }
    if (c.target_exists) {
      ASSERT_TRUE(WriteFile(dir / "jre/lib/security/cacerts", "own"));
    }
    overrideCacerts((dir / "cacerts").c_str(), (dir / "jre").c_str());
    // A null expectation is tested by path, because comparing a std::string with a null pointer is
    // undefined.
    if (c.store_after == nullptr) {
      EXPECT_FALSE(PathExists(dir / "jre/lib/security/cacerts"));
    } else {
      EXPECT_EQ(ReadFile(dir / "jre/lib/security/cacerts"), c.store_after);
    }
  }
}

// A JRE of Java 12 or later starts every child process through lib/jspawnhelper: without its
// execute bit ProcessBuilder fails with error=13.
TEST(JreSetup, OwnProgramsBecomeExecutableAndNothingElseNorAnythingBehindALink) {
  TempDir dir;
  const std::string jre = dir / "jre";
  ASSERT_TRUE(MakeDirs(jre + "/bin/sub"));
  ASSERT_TRUE(MakeDirs(jre + "/jre/bin"));
  ASSERT_TRUE(MakeDirs(jre + "/lib/server"));
  ASSERT_TRUE(MakeDirs(dir / "outside"));
  for (const char* file : {"bin/java", "bin/keytool", "bin/sub/deeper", "jre/bin/java",
                           "lib/jspawnhelper", "lib/jexec", "lib/modules", "lib/server/libjvm.so",
                           "release"}) {
    ASSERT_TRUE(WriteFile(jre + "/" + file, file, 0644));
  }
  ASSERT_TRUE(WriteFile(dir / "outside/secret", "secret", 0600));
  // chmod follows links: a mode change by name on bin/linked would turn the target's 0600 into
  // 0755.
  ASSERT_EQ(symlink((dir / "outside/secret").c_str(), (jre + "/bin/linked").c_str()), 0);

  int count = 0;
  std::string error;
  EXPECT_TRUE(MakeJreProgramsExecutable(jre.c_str(), &count, &error)) << error;
  // Two files in bin/, one in jre/bin/ and two in lib/; the link and the four other files are not
  // counted.
  EXPECT_EQ(count, 5);
  for (const char* file :
       {"bin/java", "bin/keytool", "jre/bin/java", "lib/jspawnhelper", "lib/jexec"}) {
    EXPECT_EQ(ModeOf(jre + "/" + file), 0755) << file;
  }
  for (const char* file : {"bin/sub/deeper", "lib/modules", "lib/server/libjvm.so", "release"}) {
    EXPECT_EQ(ModeOf(jre + "/" + file), 0644) << file;
  }
  EXPECT_EQ(ModeOf(dir / "outside/secret"), 0600);

  // A bin/ that is itself a link is not entered.
  TempDir linked;
  ASSERT_TRUE(MakeDirs(linked / "jre"));
  // The link's target holds a regular file, so entering it would give a count of 1 and change that
  // file's mode.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (linked / "jre/bin").c_str()), 0);
  EXPECT_TRUE(MakeJreProgramsExecutable((linked / "jre").c_str(), &count, &error));
  // The count still held 5 from the first call, so 0 also shows that it is set afresh and not
  // added to.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ModeOf(dir / "outside/secret"), 0600);
}

TEST(JreSetup, IntactMeansJavaAndAClassLibrary) {
  struct Case {
    std::vector<std::string> files;
    bool intact;
  };
  const Case cases[] = {
      {{"bin/java", "lib/modules"}, true},
      {{"bin/java", "lib/rt.jar"}, true},
      {{"bin/java", "jre/lib/rt.jar"}, true},
      {{"bin/java"}, false},
      {{"lib/modules"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    TempDir jre;
    for (const std::string& file : c.files) {
      // Cuts the file name off to get the folder, "jre/lib/rt.jar" giving "jre/lib". Each listed
      // file needs a slash: without one the whole name would become a folder.
      ASSERT_TRUE(MakeDirs(jre / file.substr(0, file.rfind('/'))));
      ASSERT_TRUE(WriteFile(jre / file, "x"));
    }
    EXPECT_EQ(IsIntactJre(jre.path().c_str()), c.intact) << c.files.size();
  }
}

TEST(JreSetup, PrepareJreFolderSetsUpEverythingAVersionFolderNeeds) {
  TempDir dir;
  const std::string jre = dir / "jre";
  ASSERT_TRUE(MakeDirs(jre + "/bin"));
  ASSERT_TRUE(MakeDirs(jre + "/lib/security"));
  ASSERT_TRUE(WriteFile(jre + "/bin/java",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n", 0644));
  ASSERT_TRUE(WriteFile(jre + "/lib/jspawnhelper", "helper", 0644));
  ASSERT_TRUE(WriteFile(jre + "/lib/security/cacerts", "own"));
  ASSERT_TRUE(WriteFile(dir / "cacerts", "override"));
  // The options hold only a pointer, so this string has to outlive the PrepareJreFolder call; the
  // c_str() of a temporary would dangle.
  const std::string override_store = dir / "cacerts";
  JreSetupOptions options;
  options.cacerts_override = override_store.c_str();
  std::string error;
  ASSERT_TRUE(PrepareJreFolder(jre.c_str(), options, &error)) << error;
  EXPECT_EQ(ModeOf(jre + "/lib/jspawnhelper"), 0755);
  // dump_class_data was left at its default of true. As java was written with 0644, this record
  // also shows that the execute bit was set before the dump.
  EXPECT_EQ(ReadFile(jre + "/bin/args"), "-Xshare:dump\n");
  EXPECT_EQ(ReadFile(jre + "/lib/security/cacerts"), "override");
  EXPECT_TRUE(PathExists(jre + "/TessarinInUse"));
}

}  // namespace
