/*
 * Publishes a small component into a temporary server folder, then changes one thing at a time
 * (settings, key, files, archive or record) to see whether the archive is still reused and which
 * reason is given when it is not. In the fixture, Wanted describes the archive that would be made
 * now, Publish compresses and records it, and Reuse asks for it back and checks what was staged.
 * The last test needs no folder: it checks the record's text form by itself.
 */
#include "archive_reuse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress_progress.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"
#include "update_files.h"
#include "wrapper_builder.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kArchive = "Tessarin-app-1-archive.p2.l2";

// Under dir_, app holds the component's files and www stands for the server folder; plain and
// staged are working names beside them. GoogleTest builds a new fixture for each test, so nothing
// published in one test is there in the next.
class ArchiveReuse : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::MakeDirs(dir_ / "app/lib"));
    ASSERT_TRUE(WriteFile(dir_ / "app/lib/a.jar", std::string(50000, 'a')));
    ASSERT_TRUE(WriteFile(dir_ / "app/run.sh", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(testsupport::MakeDirs(dir_ / "www"));
  }

  // What publishing app now with key and preset would compress; the plain archive is kept at
  // dir_/plain when keep_plain.
  ArchiveRecord Wanted(const SigningKey& key, uint32_t preset, bool keep_plain = false) {
    // The archive's own name, size and digest stay at their defaults here, because they describe a
    // stored file; Publish fills them in.
    ArchiveRecord r;
    r.component = "app";
    r.compression = CompressionSettings(preset);
    std::string error, plain;
    EXPECT_TRUE(KeyIdentity(key, &r.key, &error)) << error;
    ArchiveContents contents;
    EXPECT_TRUE(WritePlainArchive(dir_ / "app", {}, {}, key, {}, dir_ / "staged", &plain,
                                  &contents, &error))
        << error;
    r.contents_size = contents.size;
    r.contents_sha256 = contents.sha256;
    if (keep_plain) {
      // Moved before the unlink below, which then finds nothing under the old name; without the
      // move Publish would have no file to compress.
      EXPECT_EQ(rename(plain.c_str(), (dir_ / "plain").c_str()), 0);
    }
    unlink(plain.c_str());
    return r;
  }

  // Publishes app as kArchive with its record, as "publish" does.
  ArchiveRecord Publish(const SigningKey& key, uint32_t preset) {
    ArchiveRecord r = Wanted(key, preset, true);
    std::string error;
    const std::string archive = dir_ / ("www/" + kArchive);
    EXPECT_TRUE(CompressFileWithProgress(dir_ / "plain", archive, preset, nullptr, &error))
        << error;
    int64_t size = 0;
    // Size and digest are taken from the finished compressed file, since these are the bytes a
    // later reuse has to find again.
    EXPECT_TRUE(HashArchiveFile(archive, &size, &r.archive_sha256, &error)) << error;
    r.archive_size = static_cast<uint64_t>(size);
    r.archive = kArchive;
    EXPECT_TRUE(WriteArchiveRecord(dir_ / "www", r, &error)) << error;
    return r;
  }

  // Whether wanted reuses the server's archive; *why says why not.
  bool Reuse(const ArchiveRecord& wanted, std::string* why) {
    ArchiveRecord found;
    why->clear();
    bool reused = ReuseRecordedArchive(dir_ / "www", wanted, dir_ / "staged", &found, why);
    // One comparison covers both outcomes: a reuse must leave the staged file, and a refusal must
    // leave none.
    EXPECT_EQ(PathExists(dir_ / "staged"), reused) << "a refusal leaves nothing staged";
    if (reused) {
      EXPECT_EQ(found.archive, kArchive);
      EXPECT_TRUE(ReadFile(dir_ / "staged") == ReadFile(dir_ / ("www/" + kArchive)));
      // Frees the name for the next call, which has to create the file anew; a leftover would also
      // fail the check above on a later refusal.
      unlink((dir_ / "staged").c_str());
    }
    return reused;
  }

  testsupport::TempDir dir_{"tessarin-reuse"};
};

TEST_F(ArchiveReuse, ReusesOnlyAnArchiveOfTheSameFilesKeyAndCompression) {
  std::string why;
  // www has no record folder yet, so this is the first publish of a component and must end in an
  // ordinary refusal.
  EXPECT_FALSE(Reuse(Wanted(testsupport::TestSigningKey(), 1), &why));
  EXPECT_EQ(why, "no record of an earlier archive");
  Publish(testsupport::TestSigningKey(), 1);
  EXPECT_TRUE(Reuse(Wanted(testsupport::TestSigningKey(), 1), &why)) << why;

  EXPECT_FALSE(Reuse(Wanted(testsupport::TestSigningKey(), 2), &why));
  EXPECT_NE(why.find("the compression settings changed"), std::string::npos) << why;
  // Another key also gives another signature and so other contents; the exact text shows that the
  // key is the reason reported.
  EXPECT_FALSE(Reuse(Wanted(testsupport::OtherTestSigningKey(1), 1), &why));
  EXPECT_EQ(why, "the signing key changed");
  // Every byte of the signed archive counts: a file's contents, a file's name.
  ASSERT_TRUE(WriteFile(dir_ / "app/lib/a.jar", std::string(49999, 'a') + "b"));
  // The changed file still has 50000 bytes (49999 + 1), so comparing sizes would not notice it;
  // the digest of the contents has to.
  EXPECT_FALSE(Reuse(Wanted(testsupport::TestSigningKey(), 1), &why));
  EXPECT_EQ(why, "its files changed since " + kArchive);
  ASSERT_TRUE(WriteFile(dir_ / "app/lib/a.jar", std::string(50000, 'a')));
  // Only the name changes here, and it counts because entry paths are part of the signed bytes.
  ASSERT_EQ(rename((dir_ / "app/run.sh").c_str(), (dir_ / "app/start.sh").c_str()), 0);
  EXPECT_FALSE(Reuse(Wanted(testsupport::TestSigningKey(), 1), &why));
  ASSERT_EQ(rename((dir_ / "app/start.sh").c_str(), (dir_ / "app/run.sh").c_str()), 0);
  // With contents and name put back, the archive made now must equal the published one byte for
  // byte, although a.jar has been rewritten since; this holds only while the plain archive is
  // deterministic.
  EXPECT_TRUE(Reuse(Wanted(testsupport::TestSigningKey(), 1), &why)) << why;
}

// The archive file is checked whatever its record says: a damaged, missing, linked or swapped
// archive is never handed on, and neither is one whose record was rewritten to match it.
TEST_F(ArchiveReuse, NeverHandsOnADamagedOrSwappedArchive) {
  const std::string archive = dir_ / ("www/" + kArchive);
  const std::string records = dir_ / (std::string("www/") + kArchiveRecordFolder);
  const ArchiveRecord published = Publish(testsupport::TestSigningKey(), 1);
  const ArchiveRecord wanted = Wanted(testsupport::TestSigningKey(), 1);
  // Read before the second Publish, which stores its archive under the same name and replaces this
  // one.
  const std::string good = ReadFile(archive);
  // An archive of other files, signed by the same key: it verifies, but is not these contents.
  ASSERT_TRUE(WriteFile(dir_ / "app/lib/a.jar", "older"));
  const ArchiveRecord older = Publish(testsupport::TestSigningKey(), 1);
  const std::string older_bytes = ReadFile(archive);
  ASSERT_TRUE(WriteFile(dir_ / "app/lib/a.jar", std::string(50000, 'a')));

  // Keeps the older file's size and digest but claims the wanted contents, so the record matches
  // both the request and the stored bytes. Only decompressing the copy can reveal the mismatch.
  ArchiveRecord forged = older;
  forged.contents_size = wanted.contents_size;
  forged.contents_sha256 = wanted.contents_sha256;
  std::string damaged = good;
  // One flipped bit leaves the size as recorded, so this case depends on the digest, while the
  // "cut short" case below is one byte too small.
  damaged[damaged.size() / 2] ^= 1;
  std::string error;
  const struct {
    const char* name;
    std::string archive_bytes;  // empty: no file at all
    const ArchiveRecord* record;
    const char* why;
  } cases[] = {
      {"damaged", damaged, &published, "no longer holds the bytes recorded"},
      {"cut short", good.substr(0, good.size() - 1), &published, "no longer holds the bytes"},
      {"gone", "", &published, "is gone"},
      {"record rewritten for an older archive", older_bytes, &forged,
       "does not decompress to these contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without an archive file, which is already the whole setup for "gone".
    unlink(archive.c_str());
    if (!c.archive_bytes.empty()) {
      ASSERT_TRUE(WriteFile(archive, c.archive_bytes));
    }
    ASSERT_TRUE(WriteArchiveRecord(dir_ / "www", *c.record, &error)) << error;
    std::string why;
    EXPECT_FALSE(Reuse(wanted, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }

  // Links are never followed: not at the archive, the record or the record folder.
  ASSERT_TRUE(WriteFile(dir_ / "elsewhere", good));
  ASSERT_TRUE(WriteArchiveRecord(dir_ / "www", published, &error)) << error;
  unlink(archive.c_str());
  // The link leads to the right bytes, so the link itself is the sole reason to refuse. Putting
  // the real file back a few lines below must make reuse work again.
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), archive.c_str()), 0);
  std::string why;
  EXPECT_FALSE(Reuse(wanted, &why));
  EXPECT_NE(why.find("is not a readable file"), std::string::npos) << why;
  unlink(archive.c_str());
  ASSERT_TRUE(WriteFile(archive, good));
  EXPECT_TRUE(Reuse(wanted, &why)) << why;
  // The record is moved out and linked back unchanged, so its text would still parse and match if
  // the link were followed.
  ASSERT_EQ(rename((records + "/app.record").c_str(), (dir_ / "app.record").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "app.record").c_str(), (records + "/app.record").c_str()), 0);
  EXPECT_FALSE(Reuse(wanted, &why));
  EXPECT_EQ(why, "its record is not a readable file");
  unlink((records + "/app.record").c_str());
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang the
  // publish.
  ASSERT_EQ(mkfifo((records + "/app.record").c_str(), 0644), 0);
  EXPECT_FALSE(Reuse(wanted, &why));  // returns at once rather than waiting for a writer
  testsupport::RemoveTree(records);
  // The link's target is a real, writable folder, so a write that followed the link would succeed
  // and leave app.record there; the last check looks for exactly that.
  ASSERT_TRUE(testsupport::MakeDirs(dir_ / "records"));
  ASSERT_EQ(symlink((dir_ / "records").c_str(), records.c_str()), 0);
  EXPECT_FALSE(Reuse(wanted, &why));
  EXPECT_FALSE(WriteArchiveRecord(dir_ / "www", published, &error));
  EXPECT_FALSE(PathExists(dir_ / "records/app.record"));
}

TEST(ArchiveRecord, ReadsBackWhatItWritesAndRefusesAnythingElse) {
  ArchiveRecord r;
  // The space in the component's name is deliberate: it has to survive the round trip in both the
  // component and the archive name.
  r.component = "Pack Test";
  r.archive = "Tessarin-Pack Test-3-archive.p2.l2";
  r.archive_size = 123;
  r.archive_sha256 = std::string(64, 'a');
  r.contents_size = 4567;
  r.contents_sha256 = std::string(64, '0');
  r.key = std::string(64, 'f');
  r.compression = CompressionSettings(6);
  const std::string text = EncodeArchiveRecord(r);
  ArchiveRecord read;
  std::string error;
  ASSERT_TRUE(ParseArchiveRecord(text, &read, &error)) << error;
  EXPECT_EQ(EncodeArchiveRecord(read), text);
  EXPECT_EQ(read.archive_size, 123u);

  // Changes the first match only. If from is not in the text, find gives npos and
  // std::string::replace throws, so a case that no longer fits the format fails loudly instead of
  // testing unchanged text.
  auto replace = [&text](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // Each text differs from a good record in one respect, and why is a part of the message expected
  // for it. The size 99999999999999999999 is above 18446744073709551615, the largest 64-bit value,
  // so it must be refused rather than wrapped; digests must be 64 lower-case digits, so both 63
  // digits and capitals fail.
  const struct {
    std::string text;
    const char* why;
  } refused[] = {
      {"", "cut short"},
      {text.substr(0, text.size() - 1), "cut short"},
      {replace("record 1", "record 2"), "not a record"},
      {replace("archive=Tessarin", "archive=../Tessarin"), "not usable"},
      {replace("archive=Tessarin", "archive=.Tessarin"), "not usable"},
      {replace("archive=Tessarin-Pack Test-3", "archive=sub/x"), "not usable"},
      {replace("archive_size=123", "archive_size=-1"), "not a size"},
      {replace("archive_size=123", "archive_size=99999999999999999999"), "not a size"},
      {replace(std::string(64, 'a'), std::string(64, 'A')), "digest"},
      {replace(std::string(64, 'a'), std::string(63, 'a')), "digest"},
      {replace("key=", "colour=red\nkey="), "unknown key"},
      {replace("key=", "component=x\nkey="), "given twice"},
      {replace("compression=", "nothing="), "unknown key"},
      {replace("\ncompression=" + r.compression, ""), "\"compression\" is missing"},
      {replace("component=Pack", "component=Pack\tTab"), "malformed"},
      {text + std::string(kMaxArchiveRecordBytes, '#'), "larger"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    // Without this, a message left from the previous case could satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseArchiveRecord(c.text, &read, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

}  // namespace
