/*
 * Checks version reading on literal names and folder choice on temporary folders filled with
 * entries. The PickFolder tests go through Pick, which turns the heap result into a std::string
 * and can hand back what was printed to stdout, so choice and log come from one call. Only the tie
 * test expects a result that depends on the listing order.
 */
#include "layout/version_folder.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::TempDir;

std::string Pick(const std::string& folder, const char* component, std::string* log = nullptr) {
  testing::internal::CaptureStdout();
  char* name = PickFolder(folder.c_str(), component);
  std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  std::string result = name ? name : "<none>";
  free(name);
  return result;
}

TEST(FolderVersion, ReadsTheThirdFieldAsASaturatingNumber) {
  struct Case {
    const char* name;
    int32_t version;
  } cases[] = {
      {"Tessarin-Tessarin-250-complete", 250},
      {"Tessarin-Tessarin-0005-complete", 5},
      {"Tessarin-App-12abc-complete", 12},
      {"Tessarin-App-abc-complete", 0},
      {"Tessarin-App-99999999999-complete", INT32_MAX},
      {"Tessarin-App- 7-complete", 7},
      {"Tessarin-App--12-complete", 0},  // empty field: the next field's digits are not borrowed
      {"Tessarin-App-7-", 7},
      {"Tessarin-App-7", -1},
      {"Tessarin-App", -1},
      {"plain", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderVersion(c.name), c.version) << c.name;
}

TEST(PickFolder, HighestVersionWinsAndEveryMatchIsLogged) {
  TempDir dir;
  // Compared as text, "99" would beat "250"; the versions must be compared as numbers.
  for (const char* v : {"100", "250", "99"}) {
    ASSERT_TRUE(MakeDirs(dir / ("Tessarin-Tessarin-" + std::string(v) + "-complete")));
  }
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-jre-900-complete"));
  // The second field here is 1700000000, not Tessarin, so the similar start is not enough to
  // match.
  ASSERT_TRUE(MakeDirs(dir / "TessarinTemp-1700000000-3-app"));
  std::string log;
  EXPECT_EQ(Pick(dir.path(), "Tessarin", &log), "Tessarin-Tessarin-250-complete");
  for (const char* v : {"100", "250", "99"}) {
    std::string line = "[PickFolder] Folder Tessarin-Tessarin-" + std::string(v) +
                       "-complete matches Tessarin with version " + v + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  // 250 becomes the latest in whatever order the entries come. Whether 100 or 99 was the latest
  // before it depends on that order, so those lines are not expected.
  EXPECT_NE(log.find("[PickFolder] Set latest to 250 Tessarin-Tessarin-250-complete\n"),
            std::string::npos);
  EXPECT_EQ(log.find("jre"), std::string::npos);
}

TEST(PickFolder, MatchingRules) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-App-9-complete.plugin"));
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-App-3-complete"));
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-app-8-complete"));     // case differs
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-My-App-7-complete"));  // a name with "-" cannot match
  ASSERT_TRUE(testsupport::WriteFile(dir / "Tessarin-Jre-4-complete", "a plain file"));
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-Gu-x"));               // no third "-": never picked
  ASSERT_TRUE(MakeDirs(dir / "Other-Letters-none-complete"));  // no digits: version 0

  EXPECT_EQ(Pick(dir.path(), "App"), "Tessarin-App-3-complete");
  EXPECT_EQ(Pick(dir.path(), "My-App"), "<none>");
  EXPECT_EQ(Pick(dir.path(), "Jre"), "Tessarin-Jre-4-complete");
  std::string log;
  EXPECT_EQ(Pick(dir.path(), "Gu", &log), "<none>");
  // Logged because the component matched, yet not picked: -1 is not above the starting -1.
  EXPECT_NE(log.find("matches Gu with version -1"), std::string::npos);
  EXPECT_EQ(Pick(dir.path(), "Letters"), "Other-Letters-none-complete");
}

TEST(PickFolder, OfEqualVersionsTheFirstListedWins) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-App-5-complete"));
  ASSERT_TRUE(MakeDirs(dir / "Tessarin-App-005-complete"));
  std::string first;
  // Both names read as version 5 and the file system decides the listing order, so the expected
  // winner is taken from a listing made here, with the folder unchanged until Pick lists it again.
  DIR* listing = opendir(dir.path().c_str());
  while (struct dirent* e = readdir(listing)) {
    if (e->d_name[0] != '.') {
      first = e->d_name;
      break;
    }
  }
  closedir(listing);
  EXPECT_EQ(Pick(dir.path(), "App"), first);
}

TEST(PickFolder, MissingFolderGivesNoneSilently) {
  TempDir dir;
  std::string log;
  EXPECT_EQ(Pick(dir / "missing", "Tessarin", &log), "<none>");
  EXPECT_EQ(log, "");
  // An existing but empty folder gives the same result as a missing one.
  EXPECT_EQ(Pick(dir.path(), "Tessarin", &log), "<none>");
}

}  // namespace
