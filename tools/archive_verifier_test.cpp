/*
 * Builds small signed archives with ArchiveWriter, compresses them and runs them through
 * VerifyCompressedArchive, first intact and then damaged in various places. Inner makes an
 * archive, Outer stores a compressed one among entries of the other kinds, and Verify wraps the
 * result in a file. The damaged cases check that the call refuses and also says why.
 */
#include "archive_verifier.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::BuildArchive;
using testsupport::CompressAlone;

std::string Inner() {
  return BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("inner.txt", "inner data", &error)) << error;
  });
}

// The order matters: the first test finds the entries by index, folder at 0, file at 1, packed at
// 2 and nested archive at 3.
std::string Outer(const std::string& nested_compressed) {
  return BuildArchive([&](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFolder("lib", &error));
    ASSERT_TRUE(w.AddFile("lib/a.txt", std::string(5000, 'a'), &error));
    ASSERT_TRUE(w.AddPacked("lib/b.jar", "pack200", &error));
    ASSERT_TRUE(w.AddFile("more-archive.p2.l2", nested_compressed, &error));
  });
}

// Verifies compressed bytes through a file, as inspect does with a tail entry.
bool Verify(const std::string& compressed, ArchiveReport* report, rsa_key* key) {
  testsupport::TempDir dir;
  std::string path = dir / "exe";
  // "prefix" is 6 bytes long, hence the offset 6 below. With other bytes on both sides, a wrong
  // offset or length would hand the decoder foreign data.
  EXPECT_TRUE(testsupport::WriteFile(path, "prefix" + compressed + "suffix"));
  return VerifyCompressedArchive(path, 6, compressed.size(), key, report);
}

TEST(ArchiveVerifier, ListsEntriesAndChecksNestedArchives) {
  std::string archive = Outer(CompressAlone(Inner()));
  ArchiveReport report;
  ASSERT_TRUE(Verify(CompressAlone(archive), &report, testsupport::TestPublicKey()))
      << report.problem;
  ASSERT_EQ(report.entries.size(), 4u);
  EXPECT_EQ(report.entries[0].kind, 1);
  EXPECT_EQ(report.entries[2].kind, 2);
  EXPECT_EQ(report.entries[2].path, "lib/b.jar");
  EXPECT_EQ(report.entries[1].length, 5000u);
  ASSERT_EQ(report.nested.size(), 1u);
  EXPECT_TRUE(report.nested[0].report.valid);
  EXPECT_EQ(report.nested[0].report.entries[0].path, "inner.txt");
}

// The damage is done at three levels: in the plain archive before compressing, in the nested
// archive's compressed bytes, and in the outer compressed stream.
TEST(ArchiveVerifier, DamageAnywhereIsReportedNotCrashedOn) {
  const std::string inner = CompressAlone(Inner());
  const std::string archive = Outer(inner);
  const size_t data_at = archive.find(std::string(5000, 'a'));
  const size_t nested_at = archive.find(inner);
  ASSERT_NE(data_at, std::string::npos);
  ASSERT_NE(nested_at, std::string::npos);
  struct Case {
    const char* why;
    std::string compressed;
    // A part of the expected message. The empty string is found in any text, so it serves where
    // the damage may show up in more than one way; the separate check still demands some message.
    const char* problem;
  };
  std::string changed = archive;
  // The length stays the same, so the archive decompresses and parses normally and only the
  // signature check can object.
  changed[data_at + 10] = 'b';
  std::string nested_changed = archive;
  nested_changed[nested_at + inner.size() / 2] ^= 0x40;
  // The signature's hex text, the archive's last field, lengthened past the 4096 bytes the
  // launcher's unarchiver takes (zeros in front keep the value): the verifier must refuse it
  // as the launcher does, not check the signature.
  const size_t hex_at = archive.rfind('\0', archive.size() - 2) + 1;
  // The archive ends with the NUL of its signature text. Searching back from the byte before it
  // finds the NUL that ends the previous field, so hex_at is the first hex digit.
  const std::string long_hex = archive.substr(0, hex_at) + std::string(5000, '0') +
                               archive.substr(hex_at);
  std::string compressed = CompressAlone(archive);
  std::string flipped = compressed;
  flipped[compressed.size() / 2] ^= 0x01;
  const std::vector<Case> cases = {
      {"a data byte changed", CompressAlone(changed), "does not match"},
      {"a nested archive changed", CompressAlone(nested_changed), ""},
      {"no signature block", CompressAlone(archive.substr(0, nested_at - 40)), ""},
      {"a compressed byte flipped", flipped, ""},
      {"cut short", compressed.substr(0, compressed.size() - 20), ""},
      {"not compressed at all", archive, "damaged"},
      {"a signature longer than the launcher reads", CompressAlone(long_hex),
       "longer than 4096 bytes"},
      {"a field without its NUL",
       CompressAlone(std::string(2000, 'x')), "longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    ArchiveReport report;
    EXPECT_FALSE(Verify(c.compressed, &report, testsupport::TestPublicKey())) << c.why;
    EXPECT_FALSE(report.problem.empty()) << c.why;
    EXPECT_NE(report.problem.find(c.problem), std::string::npos) << c.why << ": " << report.problem;
  }
  ArchiveReport report;
  // The bytes are the intact ones, so the missing key is the only reason to fail.
  EXPECT_FALSE(Verify(compressed, &report, nullptr));
  EXPECT_NE(report.problem.find("no public key"), std::string::npos) << report.problem;
}

}  // namespace
