/*
 * Publishes small text files into a temporary server folder and checks what lands there, in which
 * order, and what is refused. The fixture stages each release's bytes as a file, passes the list
 * to PublishReleases and keeps the per-release results in published_ for the test to read. gtest
 * builds a new fixture for each TEST_F, so no test sees another's server folder. The last test
 * leaves the fixture out and feeds version files straight to ReadPublishedVersion.
 */
#include "server_layout.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "wrapper_builder.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

class ServerLayout : public testing::Test {
 protected:
  // A release whose "archive" is a staged file of the given bytes.
  ServerRelease Staged(const std::string& name, const std::string& version,
                       const std::string& bytes) {
    // Staged inside the server folder because publishing renames the file into place, and a rename
    // works only within one file system. The counter gives each staged file its own name, so
    // releases in one list never share one.
    std::string staged = server_ / (".staged-" + std::to_string(++staged_));
    EXPECT_TRUE(WriteFile(staged, bytes));
    return {name, version, staged};
  }

  // Publishes with the checks against the server's folder switched on, so that force is the only
  // option a test varies. The results are those of the latest call: a second call for one release
  // still leaves a single entry in published_.
  bool Publish(const std::vector<ServerRelease>& releases, bool force, std::string* error) {
    PublishOptions options;
    options.check_published = true;
    options.force = force;
    return PublishReleases(server_.path(), releases, options, &published_, error);
  }

  testsupport::TempDir server_;
  std::vector<PublishedRelease> published_;
  int staged_ = 0;
};

TEST_F(ServerLayout, EveryArchiveIsInPlaceBeforeAnyVersionFileNamesIt) {
  std::vector<ServerRelease> releases = {Staged("Tessarin", "2", "updater"),
                                         Staged("app", "7", "application")};
  PublishOptions options;
  int calls = 0;
  // This callback runs in the gap between the archives and the version files, so it can look at
  // the half-published folder. Each of its two calls checks both archives, not just the one of its
  // own release, which shows that the whole list was in place first.
  options.metadata = [&](const ServerRelease& r, const std::string& out,
                         std::vector<ServerFile>* files, std::string*) {
    ++calls;
    for (const char* archive : {"Tessarin-Tessarin-2-archive.p2.l2", "Tessarin-app-7-archive.p2.l2"}) {
      EXPECT_TRUE(PathExists(out + "/" + archive)) << archive;
    }
    EXPECT_FALSE(PathExists(out + "/Tessarin-Tessarin-version.txt"));
    EXPECT_FALSE(PathExists(out + "/Tessarin-app-version.txt"));
    files->push_back({"Tessarin-" + r.name + "-metadata", r.version});
    return true;
  };
  std::string error;
  ASSERT_TRUE(PublishReleases(server_.path(), releases, options, &published_, &error)) << error;
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ReadFile(server_ / "Tessarin-Tessarin-2-archive.p2.l2"), "updater");
  EXPECT_EQ(ReadFile(server_ / "Tessarin-app-version.txt"), "7\n");
  EXPECT_EQ(ReadFile(server_ / "Tessarin-app-metadata"), "7");
  struct stat st;
  ASSERT_EQ(stat((server_ / "Tessarin-app-7-archive.p2.l2").c_str(), &st), 0);
  // st_mode carries the file type as well, so the mask leaves only the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ServerLayout, RefusesALowerVersionOrOtherBytesUnderAPublishedNameUnlessForced) {
  std::string error;
  // The published state that the cases are measured against: version 5 with the bytes "five".
  ASSERT_TRUE(Publish({Staged("app", "5", "five")}, false, &error)) << error;
  struct Case {
    const char* name;
    ServerRelease release;
    const char* message;
  };
  ASSERT_TRUE(WriteFile(server_ / "Tessarin-junk-version.txt", "<html>oops"));
  // All staged files are made here, before the loop. Each case publishes its file twice, refused
  // and then forced, so a refusal must leave the staged file where it is.
  const std::vector<Case> cases = {
      {"lower version", Staged("app", "4", "four"), "lower than the published version 5"},
      {"same version, other bytes", Staged("app", "5", "FIVE"), "with other contents"},
      {"unreadable version file", Staged("junk", "1", "one"), "names no decimal version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The acceptable release stands first, so a publisher that checked and wrote one release at a
    // time would have put it out before it met the bad one.
    EXPECT_FALSE(Publish({Staged("other", "1", "x"), c.release}, false, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    // Checked before the first write: not even the other release went out.
    EXPECT_FALSE(PathExists(server_ / "Tessarin-other-version.txt"));
    EXPECT_EQ(ReadFile(server_ / "Tessarin-app-version.txt"), "5\n");
    EXPECT_EQ(ReadFile(server_ / "Tessarin-app-5-archive.p2.l2"), "five");

    // Forced without the "other" release, so that its version file is still absent when the next
    // case checks for it.
    ASSERT_TRUE(Publish({c.release}, true, &error)) << error;
    EXPECT_EQ(ReadFile(server_ / VersionEntryName(c.release.name)), c.release.version + "\n");
    // Puts version 5 and the bytes "five" back for the next case: the first case left the version
    // file at 4, the second left "FIVE" in the archive.
    ASSERT_TRUE(Publish({Staged("app", "5", "five")}, true, &error)) << error;
  }
}

TEST_F(ServerLayout, LeavesUnchangedFilesAsTheyAre) {
  std::string error;
  ASSERT_TRUE(Publish({Staged("app", "3", "three")}, false, &error)) << error;
  struct stat archive_before, version_before;
  ASSERT_EQ(stat((server_ / "Tessarin-app-3-archive.p2.l2").c_str(), &archive_before), 0);
  ASSERT_EQ(stat((server_ / "Tessarin-app-version.txt").c_str(), &version_before), 0);
  // The same bytes in a newly staged file: renaming it over the published archive would change the
  // inode number that is compared below.
  ASSERT_TRUE(Publish({Staged("app", "3", "three")}, false, &error)) << error;
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_FALSE(published_[0].archive_written);
  EXPECT_FALSE(published_[0].version_written);
  // The previous version is reported even when it equals the new one and nothing was written.
  EXPECT_EQ(published_[0].previous_version, "3");
  struct stat archive_after, version_after;
  ASSERT_EQ(stat((server_ / "Tessarin-app-3-archive.p2.l2").c_str(), &archive_after), 0);
  ASSERT_EQ(stat((server_ / "Tessarin-app-version.txt").c_str(), &version_after), 0);
  EXPECT_EQ(archive_after.st_ino, archive_before.st_ino);
  EXPECT_EQ(version_after.st_ino, version_before.st_ino);

  // A hand-written version file without the line feed names the same version: it is rewritten
  // into the one form.
  ASSERT_TRUE(WriteFile(server_ / "Tessarin-app-version.txt", "3"));
  ASSERT_TRUE(Publish({Staged("app", "3", "three")}, false, &error)) << error;
  EXPECT_TRUE(published_[0].version_written);
  EXPECT_EQ(ReadFile(server_ / "Tessarin-app-version.txt"), "3\n");
}

TEST(ServerLayoutVersion, ReadsTheVersionAsTheLauncherDoes) {
  testsupport::TempDir dir;
  struct Case {
    const char* content;
    const char* version;  // nullptr: names none
  };
  // The text up to the first blank or line break has to be a decimal number: "12 and more" gives
  // 12 and "7\r\n" gives 7, while "\n5" has nothing before the break and "1.5" has a dot. The
  // eleven digits of the last case exceed the 32-bit maximum 4294967295 and are refused too.
  for (const Case& c : {Case{"5\n", "5"}, Case{"5", "5"}, Case{"12 and more", "12"},
                        Case{"7\r\n", "7"}, Case{"", nullptr}, Case{"\n5", nullptr},
                        Case{"1.5", nullptr}, Case{"99999999999", nullptr}}) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteFile(dir / "v", c.content));
    // Declared anew for each case, so that a message left by an earlier case cannot pass the check
    // for a non-empty error.
    std::string version, error;
    EXPECT_EQ(ReadPublishedVersion(dir / "v", &version, &error), c.version != nullptr) << error;
    if (c.version != nullptr) {
      EXPECT_EQ(version, c.version);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // A missing file is told apart from a bad one by the empty error alone, as both return false.
  std::string version, error;
  EXPECT_FALSE(ReadPublishedVersion(dir / "missing", &version, &error));
  EXPECT_TRUE(error.empty()) << error;
}

}  // namespace
