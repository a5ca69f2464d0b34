#include "desktop/menu_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/desktop_entry.h"
#include "support/archive_fixtures.h"
#include "support/offline_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;

class MenuEntry : public testing::Test {
 protected:
  void SetUp() override {
    icon_ = dir_ / "icon.png";  // 2 x 2 pixels: the 16x16 folder
    ASSERT_TRUE(testsupport::WriteFile(icon_, offlinetest::SplashPngBytes()));
    home_ = dir_ / "home";
    ASSERT_TRUE(MakeDirs(home_));
  }

  MenuEntryRequest Request() {
    MenuEntryRequest request;
    request.data_dir = home_ + "/.local/share";
    request.app_name = "Acme";
    request.display_name = "Acme";
    request.master_folder = home_ + "/.Tessarin/Tessarin-Acme";
    request.launcher_path = request.master_folder + "/TessarinLauncher";
    request.icon_file = icon_;
    request.home = home_;
    return request;
  }

  std::string Install() {
    std::string warning;
    std::string error;
    const std::string path = InstallMenuEntry(Request(), &warning, &error);
    EXPECT_NE(path, "") << error;
    EXPECT_EQ(warning, "");
    return path;
  }

  TempDir dir_;
  std::string icon_;
  std::string home_;
};

// The uninstall takes the folders the installs made for the entry and its icon, and only those:
// a folder the user had before stays even when empty, and so does one that holds anything.
TEST_F(MenuEntry, UninstallRemovesTheEmptyFoldersItsInstallsMadeAndNoOthers) {
  ASSERT_TRUE(MakeDirs(home_ + "/.local/share/icons"));  // the user's before the install
  const std::string entry = Install();
  const std::vector<std::string> made = {".local/share/applications", ".local/share/icons/hicolor",
                                         ".local/share/icons/hicolor/16x16",
                                         ".local/share/icons/hicolor/16x16/apps"};
  EXPECT_EQ(MadeFoldersOfEntry(testsupport::ReadFile(entry)), made);
  // A second install (an update, a reinstall) made nothing, but keeps the record.
  EXPECT_EQ(Install(), entry);
  EXPECT_EQ(MadeFoldersOfEntry(testsupport::ReadFile(entry)), made);

  std::string error;
  ASSERT_TRUE(RemoveMenuEntry(Request().data_dir, "Acme", Request().master_folder, home_, &error))
      << error;
  EXPECT_EQ(testsupport::ListTree(home_), ".local/\n.local/share/\n.local/share/icons/\n");
}

TEST_F(MenuEntry, AFreshHomeIsLeftAsItWas) {
  Install();
  std::string error;
  ASSERT_TRUE(RemoveMenuEntry(Request().data_dir, "Acme", Request().master_folder, home_, &error))
      << error;
  EXPECT_EQ(testsupport::ListTree(home_), "");
  EXPECT_TRUE(PathExists(home_));
}

// Without a home (an install for all users) nothing is recorded and no folder goes.
TEST_F(MenuEntry, NoHomeRecordsAndRemovesNoFolders) {
  MenuEntryRequest request = Request();
  request.home = "";
  std::string warning;
  std::string error;
  const std::string entry = InstallMenuEntry(request, &warning, &error);
  ASSERT_NE(entry, "") << error;
  EXPECT_TRUE(MadeFoldersOfEntry(testsupport::ReadFile(entry)).empty());
  ASSERT_TRUE(RemoveMenuEntry(request.data_dir, "Acme", request.master_folder, home_, &error));
  EXPECT_TRUE(PathExists(request.data_dir + "/applications"));
}

// A made folder that holds something, belongs to another user, or was swapped for a link stays;
// the walk never enters a link, so an empty folder behind one is never removed.
TEST_F(MenuEntry, FoldersThatAreNotLeftEmptyOrNotOursStay) {
  const std::string entry = Install();
  const std::string share = home_ + "/.local/share";
  const std::string outside = dir_ / "outside";
  ASSERT_TRUE(MakeDirs(outside + "/apps"));
  ASSERT_EQ(rename((share + "/icons/hicolor/16x16").c_str(), (dir_ / "moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (share + "/icons/hicolor/16x16").c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFile(share + "/icons/other.png", "x"));
  if (geteuid() == 0) {
    ASSERT_EQ(chown((share + "/applications").c_str(), 4321, 4321), 0);
  }
  std::string error;
  ASSERT_TRUE(RemoveMenuEntry(share, "Acme", Request().master_folder, home_, &error)) << error;
  EXPECT_FALSE(PathExists(entry));
  EXPECT_TRUE(PathExists(outside + "/apps"));
  EXPECT_TRUE(PathExists(share + "/icons/hicolor/16x16"));  // the link, as it was
  EXPECT_TRUE(PathExists(share + "/icons/other.png"));
  EXPECT_EQ(PathExists(share + "/applications"), geteuid() == 0);
}

}  // namespace
