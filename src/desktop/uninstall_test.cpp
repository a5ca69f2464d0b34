#include "desktop/uninstall.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

// A master folder that is a link or a file is refused before anything is opened through it: the
// link's target keeps its launcher, lock file and version folders.
TEST(Uninstall, RefusesAMasterFolderThatIsALinkOrAFile) {
  TempDir dir;
  const std::string target = dir / "elsewhere";
  ASSERT_TRUE(MakeDirs(target + "/Tessarin-App-1-complete"));
  ASSERT_TRUE(WriteFile(target + "/TessarinLauncher", "x"));
  ASSERT_TRUE(WriteFile(target + "/install.lock", ""));
  ASSERT_EQ(symlink(target.c_str(), (dir / "Tessarin-Linked").c_str()), 0);
  ASSERT_TRUE(WriteFile(dir / "Tessarin-File", "x"));
  struct Case {
    std::string master;
    std::string says;
  };
  for (const Case& c : {Case{dir / "Tessarin-Linked", "is a symbolic link"},
                        Case{dir / "Tessarin-File", "is not a folder"}}) {
    bool called = false;
    std::string detail;
    EXPECT_EQ(RemoveInstallation(c.master, 0, [&] { called = true; }, &detail),
              RemovalOutcome::kRefused);
    EXPECT_NE(detail.find(c.master + " " + c.says), std::string::npos) << detail;
    EXPECT_FALSE(called);
  }
  EXPECT_TRUE(PathExists(target + "/TessarinLauncher"));
  EXPECT_TRUE(PathExists(target + "/install.lock"));
  EXPECT_TRUE(PathExists(target + "/Tessarin-App-1-complete"));
  EXPECT_TRUE(PathExists(dir / "Tessarin-File"));
}

}  // namespace
