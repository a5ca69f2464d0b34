// The end-to-end tests install for all users as root, and such an install writes its menu entry
// under /usr/share. So that no test ever writes the machine's own /usr/share, this test binary
// puts itself into a private mount namespace before main (children inherit it) with empty
// in-memory folders over /usr/share/applications and /usr/share/icons/hicolor (the latter holding
// a copy of the theme's index, which says where icons are looked up, and its folders, as the
// package made them).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr char kApplications[] = "/usr/share/applications";
constexpr char kHicolor[] = "/usr/share/icons/hicolor";

// The theme's size folders as the machine has them ("48x48", "48x48/apps", ...), without files.
std::vector<std::string> ThemeFolders() {
  std::vector<std::string> folders;
  for (const std::string& line : testsupport::SplitLines(testsupport::ListTree(kHicolor))) {
    if (!line.empty() && line.back() == '/' && std::count(line.begin(), line.end(), '/') <= 2) {
      folders.push_back(line);
    }
  }
  return folders;
}

bool IsolateSystemDataFolders() {
  if (geteuid() != 0) return false;
  const std::string index = testsupport::ReadFile(std::string(kHicolor) + "/index.theme");
  if (index.empty()) return false;
  const std::vector<std::string> theme_folders = ThemeFolders();
  mkdir(kApplications, 0755);  // a mount point; on the machine itself an empty folder at most
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* folder : {kApplications, kHicolor}) {
    if (mount("tessarin-test", folder, "tmpfs", 0, "mode=0755,size=16m") != 0) return false;
  }
  for (const std::string& folder : theme_folders) mkdir((kHicolor + ("/" + folder)).c_str(), 0755);
  return testsupport::WriteFile(std::string(kHicolor) + "/index.theme", index);
}

// Before main, while the process has a single thread.
const bool isolated = IsolateSystemDataFolders();

}  // namespace

namespace testsupport {
bool SystemDataFoldersArePrivate() { return isolated; }
}  // namespace testsupport

TEST(PrivateSystemFolders, MenuFoldersAreThisProcessTreesOwn) {
  if (!isolated) GTEST_SKIP() << "needs root and mount namespaces";
  for (const char* folder : {kApplications, kHicolor}) {
    struct statfs fs;
    ASSERT_EQ(statfs(folder, &fs), 0) << folder;
    EXPECT_EQ(fs.f_type, 0x01021994) << folder << " is not the test's tmpfs";  // TMPFS_MAGIC
  }
  EXPECT_TRUE(testsupport::PathExists(std::string(kHicolor) + "/index.theme"));
}
