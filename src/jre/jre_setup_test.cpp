#include "jre/jre_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Extracted files carry no mode: java must be made executable before the dump can run.
TEST(JreSetup, RegenerateJsaMakesJavaExecutableAndRunsTheDump) {
  TempDir jre;
  ASSERT_TRUE(MakeDirs(jre / "bin"));
  ASSERT_TRUE(WriteFile(jre / "bin/java",
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n", 0644));
  regenerateJsa(jre.path().c_str());
  EXPECT_EQ(ModeOf(jre / "bin/java"), 0755);
  EXPECT_EQ(ReadFile(jre / "bin/args"), "-Xshare:dump\n");
}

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
    if (c.store_after == nullptr) {
      EXPECT_FALSE(PathExists(dir / "jre/lib/security/cacerts"));
    } else {
      EXPECT_EQ(ReadFile(dir / "jre/lib/security/cacerts"), c.store_after);
    }
  }
}

}  // namespace
