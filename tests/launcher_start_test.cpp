// The launcher's first lines, before any tail is read.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using testsupport::LauncherPath;
using testsupport::RunProcess;
using testsupport::SplitLines;

// The logged lines (those with the "+<ms>" prefix); the splash prints its own lines unprefixed.
std::vector<std::string> PrefixedLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(out)) {
    if (!line.empty() && line[0] == '+') lines.push_back(line);
  }
  return lines;
}

TEST(LauncherStart, PlainLauncherPrintsRunnerLinesThenThePrefixedPathAndFails) {
  testsupport::RunOptions options;
  options.env = {"DISPLAY=:77", "XAUTHORITY=/nowhere/.Xauthority"};
  testsupport::RunResult r = RunProcess({LauncherPath(), "-s"}, options);
  std::vector<std::string> lines = SplitLines(r.out);
  // The size check has to stop the test, because the checks after it index up to element 3 and a
  // launcher that died early would print fewer lines.
  ASSERT_GE(lines.size(), 4u) << r.out;
  // Run without a user of its own, the launcher inherits the identity of the test process, so this
  // holds only when the tests run as root.
  EXPECT_EQ(lines[0], "[Runner] Detected EUID 0");
  EXPECT_EQ(lines[1], "[Runner] Detected DISPLAY :77");
  EXPECT_EQ(lines[2], "[Runner] Detected XAUTHORITY /nowhere/.Xauthority");
  EXPECT_EQ(lines[3], "Extracting wrapper tail...");
  // The first logged line carries "+0", seven blanks and one more blank.
  std::vector<std::string> logged = PrefixedLines(r.out);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0], "+0        [Extractor] The absolute wrapper path is " + LauncherPath());
  EXPECT_NE(r.exit_status, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(LauncherStart, UnsetDisplayIsPrintedEmptyAndRelativePathIsJoinedToTheWorkingFolder) {
  testsupport::RunOptions options;
  options.unset_env = {"DISPLAY", "XAUTHORITY"};
  // The relative program path below resolves against this folder, and the same folder is what the
  // launcher must put in front of it.
  options.cwd = testsupport::BuildDir();
  testsupport::RunResult r = RunProcess({"./tessarin-launcher", "-s"}, options);
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[1], "[Runner] Detected DISPLAY ");
  EXPECT_EQ(lines[2], "[Runner] Detected XAUTHORITY ");
  std::vector<std::string> logged = PrefixedLines(r.out);
  ASSERT_GE(logged.size(), 2u);
  // The join is purely textual: the "./" stays in the middle of the result instead of being
  // normalised away.
  EXPECT_EQ(logged[0], "+0        [Extractor] The absolute wrapper path is " +
                           testsupport::BuildDir() + "/./tessarin-launcher");
  // Searched for rather than compared whole, since the elapsed time in the prefix of a second line
  // can vary.
  EXPECT_NE(logged[1].find("[Extractor] The executable name is ./tessarin-launcher"),
            std::string::npos);
}

TEST(LauncherStart, OrdinaryUserWithDashSRunsUnelevated) {
  testsupport::ThrowawayUser user;
  ASSERT_TRUE(user.ok());
  testsupport::RunResult r = RunProcess({LauncherPath(), "-s"}, user.Options());
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out << r.err;
  // An elevated copy would report EUID 0 here instead of the user's id.
  EXPECT_EQ(lines[0], "[Runner] Detected EUID " + std::to_string(user.uid()));
  EXPECT_EQ(lines[3], "Extracting wrapper tail...");
}

TEST(LauncherStart, ProcessorKindSwitch) {
  testsupport::RunResult r = RunProcess({LauncherPath(), "--test-macos-arch"});
  EXPECT_EQ(r.exit_status, 0);
  // The newlines on both sides demand a line holding just this word, with at least one line
  // printed before it.
  EXPECT_NE(r.out.find("\nINTEL\n"), std::string::npos) << r.out;
}

}  // namespace
