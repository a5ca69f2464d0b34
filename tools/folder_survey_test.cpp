/*
 * Builds real folders with chosen modes, empty files and links, then checks the survey's lists,
 * the warnings made from them under each keeper, and the JRE rule on bare paths. The fixture's
 * tree is made afresh for each test that uses it, and the expected lists follow from it, so they
 * must change together. The last test builds its own tree, since there the walk has to fail.
 */
#include "folder_survey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;

class FolderSurveyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirs(dir_ / "bin"));
    ASSERT_TRUE(MakeDirs(dir_ / "lib/deep"));
    ASSERT_TRUE(WriteFile(dir_ / "bin/java", "elf", 0755));
    ASSERT_TRUE(WriteFile(dir_ / "bin/empty-tool", "", 0755));
    ASSERT_TRUE(WriteFile(dir_ / "lib/jspawnhelper", "elf", 0700));
    ASSERT_TRUE(WriteFile(dir_ / "lib/deep/run.sh", "#!/bin/sh\n", 0750));
    // Only the group may execute this one (0610), which shows that any single execute bit is
    // enough, not just the owner's.
    ASSERT_TRUE(WriteFile(dir_ / "lib/group-only", "x", 0610));
    ASSERT_TRUE(WriteFile(dir_ / "lib/plain.jar", "jar", 0644));
    ASSERT_TRUE(WriteFile(dir_ / "placeholder", "", 0644));
    // The target is relative to the link's own folder, so it resolves to lib/deep/run.sh and the
    // link is surveyed with that file's 0750 mode.
    ASSERT_EQ(symlink("deep/run.sh", (dir_ / "lib/run-link").c_str()), 0);
  }
  testsupport::TempDir dir_;
};

TEST_F(FolderSurveyTest, ListsExecutableAndEmptyFilesInPackingOrder) {
  FolderSurvey survey;
  std::string error;
  ASSERT_TRUE(SurveyFolder(dir_.path(), &survey, &error)) << error;
  // A link to a file is packed as that file, with its mode.
  EXPECT_EQ(survey.executables,
            (std::vector<std::string>{"bin/java", "lib/deep/run.sh", "lib/group-only",
                                      "lib/jspawnhelper", "lib/run-link"}));
  EXPECT_EQ(survey.empty_files, (std::vector<std::string>{"bin/empty-tool", "placeholder"}));
}

TEST_F(FolderSurveyTest, WarnsOncePerFileThatNothingRestores) {
  FolderSurvey survey;
  std::string error;
  ASSERT_TRUE(SurveyFolder(dir_.path(), &survey, &error)) << error;
  auto warned = [&](ExecutableKeeper keeper) {
    std::vector<std::string> files;
    for (const std::string& w : SurveyWarnings("F", survey, keeper)) {
      // The path ends at the message's first space, which holds only while "F" and the fixture's
      // names contain none.
      files.push_back(w.substr(0, w.find(' ')));
      EXPECT_NE(w.find(w.find(" is empty") != std::string::npos ? "not be installed"
                                                                : "without its execute bit"),
                std::string::npos)
          << w;
    }
    return files;
  };
  EXPECT_EQ(warned(ExecutableKeeper::kNobody),
            (std::vector<std::string>{"F/bin/empty-tool", "F/placeholder", "F/bin/java",
                                      "F/lib/deep/run.sh", "F/lib/group-only",
                                      "F/lib/jspawnhelper", "F/lib/run-link"}));
  EXPECT_EQ(warned(ExecutableKeeper::kDescriptor),
            (std::vector<std::string>{"F/bin/empty-tool", "F/placeholder"}));
  // bin/java and lib/jspawnhelper drop out, but lib/run-link stays: the rule looks at the archive
  // path, not at what the link leads to.
  EXPECT_EQ(warned(ExecutableKeeper::kJreSetup),
            (std::vector<std::string>{"F/bin/empty-tool", "F/placeholder", "F/lib/deep/run.sh",
                                      "F/lib/group-only", "F/lib/run-link"}));
}

TEST(FolderSurvey, JreSetupRuleMatchesTheInstallersOwn) {
  for (const char* kept : {"bin/java", "bin/keytool", "jre/bin/java", "lib/jspawnhelper",
                           "lib/jexec", "lib/unpack200", "bin/unpack200"}) {
    EXPECT_TRUE(JreSetupKeepsExecutable(kept)) << kept;
  }
  // Among these near misses, "lib/jspawnhelper2" and "jre/lib/jexec" fail because those names are
  // compared whole, and "bin/" because a name must follow the folder.
  for (const char* lost : {"bin/sub/tool", "lib/jspawnhelper2", "jre/lib/jexec", "binx/java",
                           "legal/run.sh", "bin/"}) {
    EXPECT_FALSE(JreSetupKeepsExecutable(lost)) << lost;
  }
}

TEST(FolderSurvey, RefusesWhatTheArchiveWriterRefuses) {
  testsupport::TempDir dir;
  testsupport::TempDir elsewhere;
  // The link leads to a folder in another temporary tree, so the survey must fail and its error
  // must give both the link and the reason.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "folder-link").c_str()), 0);
  FolderSurvey survey;
  std::string error;
  EXPECT_FALSE(SurveyFolder(dir.path(), &survey, &error));
  EXPECT_NE(error.find("folder-link"), std::string::npos) << error;
  EXPECT_NE(error.find("outside the tree"), std::string::npos) << error;
}

}  // namespace
