/*
 * Points the state home at a temporary folder, then checks the returned path, the modes of the
 * created folders and the refusal of a nameless path, and lastly how errno values are sorted.
 */
#include "layout/user_state_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

// A failed stat gives -1, which equals no mode.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(UserStateFolder, OneFolderPerInstallUnderTheStateHome) {
  testsupport::TempDir dir;
  const std::string state = dir / "state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  EXPECT_EQ(UserStateFolder("/opt/Tessarin-My App"), state + "/tessarin/Tessarin-My App");
  EXPECT_EQ(ModeOf(state + "/tessarin/Tessarin-My App/logs"), 0700);
  EXPECT_EQ(ModeOf(state + "/tessarin"), 0700);
  EXPECT_EQ(UserStateFolder("/opt/"), "");  // no name to go by

  unsetenv("XDG_STATE_HOME");

  EXPECT_TRUE(IsNotWritableHere(EACCES));
  EXPECT_TRUE(IsNotWritableHere(EROFS));
  // A full disk is not a permission problem.
  EXPECT_FALSE(IsNotWritableHere(ENOSPC));
}

}  // namespace
