/*
 * Runs publishing, refreshing and key rotation on a temporary server folder, then reads the
 * metadata back with a chosen key and time, as an updater would. Publish stages small texts as
 * archives and fills outcomes_, and Check returns the verdict on one component's metadata. Keys
 * are picked by number and times are offsets from kNow, so expiry and key changes are tested
 * without waiting. Within a test the order of steps matters, since each one works on the folder
 * the earlier ones left.
 */
#include "update_publishing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/trust_fixtures.h"
#include "support/test_support.h"
#include "trust/key_rotation.h"
#include "trust/update_metadata.h"
#include "update_files.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

using trusttest::kNow;
constexpr int64_t kDay = 24 * 3600;

using trusttest::Key;
using trusttest::Trust;

// googletest builds a new fixture object for each test, so the folder, the outcomes and the
// staging counter are not carried from one test to the next.
class UpdatePublishing : public testing::Test {
 protected:
  // Publishes "archives" of the given bytes as version of each name, signed by key n.
  bool Publish(int key, const std::string& version, const std::vector<std::string>& names,
               const std::string& bytes, bool force, std::string* error, int64_t now = kNow) {
    std::vector<ServerRelease> releases;
    for (const std::string& name : names) {
      // The counter runs on across Publish calls, so a later call in the same test gets a new
      // staging name: .staged-1, then .staged-2.
      std::string staged = server_ / (".staged-" + std::to_string(++staged_));
      // Adding the name gives each component different bytes ("archive of app", "archive of
      // Tessarin"), so metadata naming the wrong archive's digest would show.
      EXPECT_TRUE(WriteFile(staged, bytes + name));
      releases.push_back({name, version, staged});
    }
    PublishOptions options;
    options.check_published = true;
    options.force = force;
    // Cleared so that outcomes_.at(0) speaks of the latest publication; the callback only appends.
    outcomes_.clear();
    // The callbacks hold the key by reference and outcomes_ by pointer, so both must live until
    // PublishReleases returns.
    AddMetadataPublishing(Key(key), now, 30 * kDay, force, &outcomes_, &options);
    std::vector<PublishedRelease> published;
    return PublishReleases(server_.path(), releases, options, &published, error);
  }

  // The component's metadata as an updater trusting key n reads it at time now.
  MetadataCheck Check(const std::string& name, int key, UpdateMetadata* m,
                      int64_t now = kNow + kDay) {
    TrustKey trust = Trust(key);
    MetadataExpectation expect;
    expect.component = name;
    expect.key = &trust;
    expect.now = now;
    std::string reason;
    MetadataCheck check = CheckUpdateMetadata(ReadFile(server_ / MetadataFileName(name)), expect,
                                              m, &reason);
    // A check that does not pass must say why; a passing one may leave the reason empty.
    EXPECT_FALSE(check != MetadataCheck::kPassed && reason.empty());
    return check;
  }

  testsupport::TempDir server_;
  std::vector<MetadataOutcome> outcomes_;
  int staged_ = 0;
};

TEST_F(UpdatePublishing, PublishWritesMetadataNamingEachArchiveExactlyAndKeepsItWhileUnchanged) {
  std::string error;
  ASSERT_TRUE(Publish(0, "3", {"app", "Tessarin"}, "archive of ", false, &error)) << error;
  for (const std::string name : {"app", "Tessarin"}) {
    UpdateMetadata m;
    ASSERT_EQ(Check(name, 0, &m), MetadataCheck::kPassed) << name;
    int64_t size = 0;
    std::string sha256;
    ASSERT_TRUE(HashArchiveFile(server_ / m.archive, &size, &sha256, &error));
    EXPECT_EQ(m.size, size);
    EXPECT_EQ(m.sha256, sha256);
    EXPECT_EQ(m.version, "3");
    EXPECT_EQ(m.expires_at, kNow + 30 * kDay);
    // Empty because the key that signs the metadata is also the one that stands for the archive;
    // only a rotation fills it in.
    EXPECT_TRUE(m.archive_key.empty());
  }
  const std::string before = ReadFile(server_ / MetadataFileName("app"));
  // One second later the published file still has almost 30 days left and names the same version
  // and archive, so it counts as current and is not signed again.
  ASSERT_TRUE(Publish(0, "3", {"app"}, "archive of ", false, &error, kNow + 1)) << error;
  EXPECT_FALSE(outcomes_.at(0).written);
  EXPECT_EQ(ReadFile(server_ / MetadataFileName("app")), before);
  // The published metadata says version 3, so it does not match this release and a new file is
  // made.
  ASSERT_TRUE(Publish(0, "4", {"app"}, "archive of ", false, &error, kNow + 2)) << error;
  EXPECT_TRUE(outcomes_.at(0).written);
  UpdateMetadata m;
  ASSERT_EQ(Check("app", 0, &m), MetadataCheck::kPassed);
  EXPECT_EQ(m.version, "4");
}

TEST_F(UpdatePublishing, AnotherKeyMayNotTakeOverTheServerUnlessForced) {
  std::string error;
  ASSERT_TRUE(Publish(0, "3", {"app"}, "a", false, &error)) << error;
  // There is no rotation statement, so the publishing key is checked against each metadata file in
  // the folder. The file for app does not verify with key 1, and before_writing refuses.
  EXPECT_FALSE(Publish(1, "4", {"app"}, "b", false, &error));
  EXPECT_NE(error.find("rotate-key"), std::string::npos) << error;
  EXPECT_FALSE(PathExists(server_ / ArchiveFileName("app", "4")));  // nothing written
  // Force skips that check only because the folder has no rotation statement.
  ASSERT_TRUE(Publish(1, "4", {"app"}, "b", true, &error)) << error;
  UpdateMetadata m;
  EXPECT_EQ(Check("app", 1, &m), MetadataCheck::kPassed);
}

TEST_F(UpdatePublishing, RefreshResignsWithANewExpiryAndChangesNothingElse) {
  std::string error;
  ASSERT_TRUE(Publish(0, "3", {"app", "jre"}, "a", false, &error)) << error;
  UpdateMetadata before, after;
  ASSERT_EQ(Check("app", 0, &before), MetadataCheck::kPassed);
  std::vector<MetadataOutcome> refreshed;
  ASSERT_TRUE(RefreshServerMetadata(server_.path(), Key(0), kNow + 20 * kDay, 30 * kDay,
                                    &refreshed, &error))
      << error;
  EXPECT_EQ(refreshed.size(), 2u);
  // Day 40 tells the two files apart: the first one ran out on day 30, while the one signed on day
  // 20 for 30 days lasts until day 50.
  ASSERT_EQ(Check("app", 0, &after, kNow + 40 * kDay), MetadataCheck::kPassed);
  EXPECT_EQ(after.signed_at, kNow + 20 * kDay);
  EXPECT_EQ(after.expires_at, kNow + 50 * kDay);
  EXPECT_EQ(after.version, before.version);
  EXPECT_EQ(after.sha256, before.sha256);
  EXPECT_EQ(after.size, before.size);
}

TEST_F(UpdatePublishing, RefreshSignsNothingItDidNotSignBefore) {
  std::string error;
  ASSERT_TRUE(Publish(0, "3", {"app", "jre"}, "a", false, &error)) << error;
  const std::string app = ReadFile(server_ / MetadataFileName("app"));
  const std::string jre = ReadFile(server_ / MetadataFileName("jre"));
  std::vector<MetadataOutcome> refreshed;
  // Another key: refused.
  EXPECT_FALSE(RefreshServerMetadata(server_.path(), Key(1), kNow, 30 * kDay, &refreshed, &error));
  // An archive changed under its published name: refused, and the other file is not touched.
  ASSERT_TRUE(WriteFile(server_ / ArchiveFileName("jre", "3"), "tampered"));
  EXPECT_FALSE(RefreshServerMetadata(server_.path(), Key(0), kNow, 30 * kDay, &refreshed, &error));
  EXPECT_NE(error.find("no longer holds"), std::string::npos) << error;
  // Re-signed texts are gathered in memory and written only after every file has passed, so the
  // failure at jre keeps app's new text off the disk too.
  EXPECT_EQ(ReadFile(server_ / MetadataFileName("app")), app);
  EXPECT_EQ(ReadFile(server_ / MetadataFileName("jre")), jre);
}

TEST_F(UpdatePublishing, RotationChainsKeysAndLeavesOnlyTheNewestAbleToPublish) {
  std::string error;
  ASSERT_TRUE(Publish(0, "3", {"app"}, "a", false, &error)) << error;
  const std::string archive = ReadFile(server_ / ArchiveFileName("app", "3"));
  int64_t sequence = 0;
  std::vector<MetadataOutcome> refreshed;
  // Only the server's key may hand over.
  EXPECT_FALSE(RotateServerKey(server_.path(), Key(2), Key(1), kNow, 30 * kDay, &sequence,
                               &refreshed, &error));
  EXPECT_FALSE(RotateServerKey(server_.path(), Key(0), Key(0), kNow, 30 * kDay, &sequence,
                               &refreshed, &error));
  // Both refusals come before the statement is staged: key 2 does not verify app's metadata, and
  // equal keys are turned down before any metadata is read.
  EXPECT_FALSE(PathExists(server_ / RotationFileName(1)));

  ASSERT_TRUE(RotateServerKey(server_.path(), Key(0), Key(1), kNow, 30 * kDay, &sequence,
                              &refreshed, &error))
      << error;
  // The folder held no statement, so the number is 0 + 1.
  EXPECT_EQ(sequence, 1);
  VerifiedRotation rotation;
  ASSERT_TRUE(ReadRotationStatement(ReadFile(server_ / RotationFileName(1)), 1, &rotation, &error))
      << error;
  // Seen from a client that still trusts key 0, the statement moves its trust on to the new key.
  EXPECT_EQ(EffectOn(rotation, Trust(0)), RotationEffect::kReplacesTrustedKey);
  // The metadata is the new key's now, and vouches for the archive the old key signed.
  UpdateMetadata m;
  EXPECT_EQ(Check("app", 0, &m), MetadataCheck::kSignature);
  ASSERT_EQ(Check("app", 1, &m), MetadataCheck::kPassed);
  EXPECT_EQ(m.archive_key, Trust(0).hex());
  EXPECT_EQ(ReadFile(server_ / ArchiveFileName("app", "3")), archive);

  // The old key may no longer publish, not even forced; the new key may.
  EXPECT_FALSE(Publish(0, "4", {"app"}, "b", true, &error));
  // The rotation chain is looked at before force is, so the refusal names the replacement and
  // force cannot override it.
  EXPECT_NE(error.find("replaced"), std::string::npos) << error;
  // The same version packed again (signed by the new key: other bytes) keeps the published
  // archive and the metadata naming the old key.
  ASSERT_TRUE(Publish(1, "3", {"app"}, "a, packed again", false, &error)) << error;
  // The filled archive_key makes keeps_published_archive answer yes, and the unexpired metadata
  // then counts as current.
  EXPECT_FALSE(outcomes_.at(0).written);
  EXPECT_EQ(ReadFile(server_ / ArchiveFileName("app", "3")), archive);
  ASSERT_EQ(Check("app", 1, &m), MetadataCheck::kPassed);
  EXPECT_EQ(m.archive_key, Trust(0).hex());
  ASSERT_TRUE(Publish(1, "4", {"app"}, "b", false, &error)) << error;
  ASSERT_EQ(Check("app", 1, &m), MetadataCheck::kPassed);
  // Version 4 does not match the published metadata, so no earlier archive_key is carried over:
  // key 1 stands for this archive itself.
  EXPECT_TRUE(m.archive_key.empty());

  // A second rotation continues the chain; going back to a retired key is refused.
  EXPECT_FALSE(RotateServerKey(server_.path(), Key(1), Key(0), kNow, 30 * kDay, &sequence,
                               &refreshed, &error));
  // Key 1 may hand over because statement 1 names it as the new key. Key 0 was refused above
  // because that statement lists it as replaced.
  ASSERT_TRUE(RotateServerKey(server_.path(), Key(1), Key(2), kNow, 30 * kDay, &sequence,
                              &refreshed, &error))
      << error;
  EXPECT_EQ(sequence, 2);
  ASSERT_EQ(Check("app", 2, &m), MetadataCheck::kPassed);
  // The field was empty before this rotation, so re-signing filled it with key 1, the key that
  // verified the metadata until now. A value already there would have been kept.
  EXPECT_EQ(m.archive_key, Trust(1).hex());
}

}  // namespace
