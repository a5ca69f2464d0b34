/*
 * Runs the removal on a temporary master folder that mixes old, young, differently named and
 * linked entries, then checks which are left. File times are set relative to a fixed present,
 * which is also passed to the function, so the result does not depend on the clock.
 */
#include "updater/stale_launch_properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int64_t kNow = 2000000000;

// Sets the time of a link itself rather than its target's, which lets old_link be aged without
// touching the victim file.
void Age(const std::string& path, int64_t seconds_old) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(kNow - seconds_old);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleLaunchProperties, OnlyOldFilesOfTheirNameGoAndNoLinkIsFollowed) {
  TempDir master;
  const std::string unrestricted = master / "Tessarin-Tessarin-3-complete/unrestricted";
  const std::string victim = master / "victim";
  ASSERT_TRUE(MakeDirs(unrestricted));
  ASSERT_TRUE(MakeDirs(victim));
  ASSERT_TRUE(WriteFile(victim + "/TSLaunchProperties-1-1", "not ours"));
  // Old enough and named to match, so it survives only if neither link to it is followed.
  Age(victim + "/TSLaunchProperties-1-1", 3 * 86400);

  const std::string old_file = unrestricted + "/TSLaunchProperties-100-4";
  const std::string young_file = unrestricted + "/TSLaunchProperties-200-5";
  const std::string other_name = unrestricted + "/settings.txt";
  const std::string old_link = unrestricted + "/TSLaunchProperties-300-6";
  ASSERT_TRUE(WriteFile(old_file, "a"));
  ASSERT_TRUE(WriteFile(young_file, "b"));
  ASSERT_TRUE(WriteFile(other_name, "c"));
  ASSERT_EQ(symlink((victim + "/TSLaunchProperties-1-1").c_str(), old_link.c_str()), 0);
  // One minute on either side of the limit, so the age alone decides between these two files.
  Age(old_file, kStaleLaunchPropertiesSeconds + 60);
  Age(young_file, kStaleLaunchPropertiesSeconds - 60);
  Age(other_name, 3 * 86400);
  Age(old_link, 3 * 86400);
  // An updater folder whose "unrestricted" is a link to the victim: never entered.
  ASSERT_TRUE(MakeDirs(master / "Tessarin-Tessarin-4-complete"));
  ASSERT_EQ(symlink(victim.c_str(), (master / "Tessarin-Tessarin-4-complete/unrestricted").c_str()),
            0);
  // The application's folders are not the updater's.
  const std::string app_file = master / "Tessarin-App-7-complete/unrestricted/TSLaunchProperties-1";
  ASSERT_TRUE(MakeDirs(master / "Tessarin-App-7-complete/unrestricted"));
  ASSERT_TRUE(WriteFile(app_file, "d"));
  Age(app_file, 3 * 86400);

  // The two are old_file and old_link. Entering the linked folder or the application's folder
  // would raise the count.
  EXPECT_EQ(RemoveStaleLaunchProperties(master.path(), kNow), 2);
  EXPECT_FALSE(PathExists(old_file));
  EXPECT_FALSE(PathExists(old_link));
  EXPECT_TRUE(PathExists(young_file));
  EXPECT_TRUE(PathExists(other_name));
  EXPECT_TRUE(PathExists(app_file));
  EXPECT_TRUE(PathExists(victim + "/TSLaunchProperties-1-1"));
  // The young file is still there, but the same present time keeps it under the limit.
  EXPECT_EQ(RemoveStaleLaunchProperties(master.path(), kNow), 0);
}

}  // namespace
