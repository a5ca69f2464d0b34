#include "kit_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A build folder (the tool with its files beside it) and an installed kit (bin/ and lib/tessarin/).
class KitFiles : public testing::Test {
 protected:
  void MakeReferenceUpdater(const std::string& folder, bool complete = true) {
    ASSERT_TRUE(MakeDirs(folder));
    ASSERT_TRUE(WriteFile(folder + "/tessarin-updater.jar", "jar"));
    if (complete) {
      ASSERT_TRUE(WriteFile(folder + "/tessarin-updater", "elf", 0755));
    }
  }
  testsupport::TempDir dir_;
};

TEST_F(KitFiles, FindsTheFilesBesideTheToolThenInTheInstalledKit) {
  const std::string build = dir_ / "build";
  const std::string bin = dir_ / "kit/bin";
  const std::string lib = dir_ / "kit/lib/tessarin";
  ASSERT_TRUE(MakeDirs(build));
  ASSERT_TRUE(MakeDirs(bin));
  ASSERT_TRUE(MakeDirs(lib));
  ASSERT_TRUE(WriteFile(build + "/tessarin-launcher", "elf", 0755));
  MakeReferenceUpdater(build + "/reference-updater");
  ASSERT_TRUE(WriteFile(dir_ / "kit/lib/tessarin/tessarin-launcher", "elf", 0755));
  MakeReferenceUpdater(lib + "/reference-updater");

  std::string found, error;
  ASSERT_TRUE(FindKitLauncher(build, &found, &error)) << error;
  EXPECT_EQ(found, build + "/tessarin-launcher");
  ASSERT_TRUE(FindReferenceUpdater(build, &found, &error)) << error;
  EXPECT_EQ(found, build + "/reference-updater");
  ASSERT_TRUE(FindKitLauncher(bin, &found, &error)) << error;
  EXPECT_EQ(found, bin + "/../lib/tessarin/tessarin-launcher");
  ASSERT_TRUE(FindReferenceUpdater(bin, &found, &error)) << error;
  EXPECT_EQ(found, bin + "/../lib/tessarin/reference-updater");
}

TEST_F(KitFiles, SaysWhereItLookedWhenAFileIsMissing) {
  const std::string tool = dir_ / "tool";
  ASSERT_TRUE(MakeDirs(tool));
  std::string found, error;
  EXPECT_FALSE(FindKitLauncher(tool, &found, &error));
  EXPECT_TRUE(Contains(error, tool + "/tessarin-launcher")) << error;
  EXPECT_TRUE(Contains(error, tool + "/../lib/tessarin/tessarin-launcher")) << error;
  EXPECT_FALSE(FindReferenceUpdater(tool, &found, &error));
  EXPECT_TRUE(Contains(error, tool + "/reference-updater")) << error;
  EXPECT_TRUE(Contains(error, "updater_folder")) << error;

  // A half-built folder beside the tool is an error, not a reason to take another kit's files.
  MakeReferenceUpdater(tool + "/reference-updater", false);
  MakeReferenceUpdater(dir_ / "lib/tessarin/reference-updater");
  EXPECT_FALSE(FindReferenceUpdater(tool, &found, &error));
  EXPECT_TRUE(Contains(error, "lacks tessarin-updater")) << error;
}

}  // namespace
