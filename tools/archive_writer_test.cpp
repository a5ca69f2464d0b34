/*
 * Compares archives byte for byte with strings put together by hand, and reads one back to see
 * that the same tree comes out. BuildArchive hands a writer to a callback and returns the bytes;
 * with false as its second argument, no signature block follows the entries. The tests go from
 * single entries through the signature and the path rules to whole folders, links included.
 */
#include "archive_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "archive/archive_hash.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"

namespace {

using testsupport::BuildArchive;
using testsupport::TempDir;

// Built by count, because a "\0" literal taken as a C string would end at once and add nothing.
const std::string kNul(1, '\0');

TEST(ArchiveWriter, EntriesAreTheFormatsFieldsAndData) {
  // A folder has no Length or data, so its entry ends with the path's NUL. Data has no NUL after
  // it: the next entry starts right behind "abc", and an empty file ends with the NUL of its "0".
  std::string archive = BuildArchive(
      [](ArchiveWriter& w) {
        std::string error;
        ASSERT_TRUE(w.AddFolder("lib", &error));
        ASSERT_TRUE(w.AddFile("lib/a.txt", "abc", &error));
        ASSERT_TRUE(w.AddFile("x", "", &error));
        ASSERT_TRUE(w.AddPacked("lib/p.jar", "PK", &error));
      },
      false);
  EXPECT_EQ(archive, "1" + kNul + "lib" + kNul +                                 //
                         "0" + kNul + "lib/a.txt" + kNul + "3" + kNul + "abc" +  //
                         "0" + kNul + "x" + kNul + "0" + kNul +                  //
                         "2" + kNul + "lib/p.jar" + kNul + "2" + kNul + "PK");
}

TEST(ArchiveWriter, SignatureBlockCoversEverythingBeforeIt) {
  size_t covered = 0;
  std::string archive = BuildArchive([&covered](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("a.txt", "alpha", &error));
    // Read before the block is written, so it counts the entry alone: 2 bytes of type, 6 of path,
    // 2 of length and 5 of data make 15. The block's length field is then 2 + 1 + 1024 + 1 = 1028.
    covered = w.bytes_written();
  });
  std::string body = archive.substr(0, covered);
  std::string block = archive.substr(covered);
  std::string count = std::to_string(covered);
  // Type, path, the length of the two fields that follow, covered count, 1024 hex digits.
  std::string head = "0" + kNul + "tsArcSpBlock_DigitalSignature1" + kNul +
                     std::to_string(count.size() + 1 + 1024 + 1) + kNul + count + kNul;
  ASSERT_EQ(block.substr(0, head.size()), head);
  std::string hex = block.substr(head.size());
  ASSERT_EQ(hex.size(), 1025u);
  EXPECT_EQ(hex.back(), '\0');

  // The digest is computed here from the body alone, so the check fails if the writer hashed a
  // byte of its own block or left out one before it.
  hash_state state;
  ASSERT_TRUE(startArchiveHash(&state));
  updateArchiveHash(&state, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  ArchiveDigest digest = *finishArchiveHash(&state);
  std::vector<uint8_t> signature;
  // The bound leaves out the closing NUL: the last pair starts at 1022, which gives 512 signature
  // bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    signature.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  EXPECT_TRUE(verifyArchiveSignature(signature.data(), signature.size(), digest.data(),
                                     testsupport::TestPublicKey()));
}

TEST(ArchiveWriter, RefusesPathsTheReaderWouldRefuse) {
  for (const char* path : {"", "/abs", "../up", "a/../b", "a//b", "./a", "a/", "a/.",
                           "tsArcSpBlock_DigitalSignature1", "tsArcSpBlock_Other"}) {
    std::string error;
    EXPECT_FALSE(CheckEntryPath(path, &error)) << path;
  }
  std::string error;
  // The limit is 1023 bytes because the NUL takes the last byte of the path field. Dots are
  // refused only as a whole part, so ".hidden" and "x..y" pass.
  EXPECT_FALSE(CheckEntryPath(std::string(1024, 'a'), &error));
  EXPECT_TRUE(CheckEntryPath(std::string(1023, 'a'), &error));
  EXPECT_TRUE(CheckEntryPath("bin/.hidden/x..y", &error));
}

TEST(ArchiveWriter, TreeIsPackedInSortedOrderWhateverTheListingOrder) {
  TempDir dir("tessarin-tree");
  // Made in an order that is not the sorted one. Names sort by byte value, so "B" comes before
  // "a", and a folder's contents follow its own entry at once.
  for (const char* folder : {"src/b", "src/a", "src/B", "src/empty"}) {
    ASSERT_TRUE(testsupport::MakeDirs(dir / folder));
  }
  ASSERT_TRUE(testsupport::WriteFile(dir / "src/b/2.txt", "two"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "src/a/1.txt", "one"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "src/B/3.txt", "three"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "src/top.txt", "top"));
  auto pack = [&](const std::string& prefix) {
    return BuildArchive(
        [&](ArchiveWriter& w) {
          std::string error;
          ASSERT_TRUE(w.AddTree(dir / "src", prefix, &error)) << error;
        },
        false);
  };
  std::string archive = pack("");
  EXPECT_EQ(archive, "1" + kNul + "B" + kNul + testsupport::RawEntry("0", "B/3.txt", "three") +
                         "1" + kNul + "a" + kNul + testsupport::RawEntry("0", "a/1.txt", "one") +
                         "1" + kNul + "b" + kNul + testsupport::RawEntry("0", "b/2.txt", "two") +
                         "1" + kNul + "empty" + kNul +
                         testsupport::RawEntry("0", "top.txt", "top"));
  EXPECT_EQ(pack(""), archive);
  const std::string prefixed = "1" + kNul + "app/B" + kNul;
  // The prefix gets no folder entry of its own: the first entry is already "app/B".
  EXPECT_EQ(pack("app").substr(0, prefixed.size()), prefixed);

  // A link to a file becomes a copy, and so does a link to a folder inside the tree; a link to
  // nothing, to a folder outside the tree or to a folder it sits in is refused.
  ASSERT_EQ(symlink("../top.txt", (dir / "src/a/copy").c_str()), 0);
  EXPECT_NE(pack("").find(testsupport::RawEntry("0", "a/copy", "top")), std::string::npos);
  ASSERT_EQ(symlink("../b", (dir / "src/a/folder-copy").c_str()), 0);
  EXPECT_NE(pack("").find("1" + kNul + "a/folder-copy" + kNul +
                          testsupport::RawEntry("0", "a/folder-copy/2.txt", "two")),
            std::string::npos);
  ASSERT_EQ(unlink((dir / "src/a/folder-copy").c_str()), 0);
  ASSERT_TRUE(testsupport::MakeDirs(dir / "outside"));
  // Targets are relative to src/a, where the link sits: ".." is src and "." is src/a, so following
  // either would never end.
  for (const char* target : {"missing", "../../outside", "..", "."}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(symlink(target, (dir / "src/a/link").c_str()), 0);
    BuildArchive(
        [&](ArchiveWriter& w) {
          std::string error;
          EXPECT_FALSE(w.AddTree(dir / "src", "", &error));
          EXPECT_NE(error.find("a/link"), std::string::npos) << error;
        },
        false);
    // The name must be free again, or the next symlink call would fail.
    ASSERT_EQ(unlink((dir / "src/a/link").c_str()), 0);
  }
}

// The whole packing path: folder, signed archive, compressed file; the pipeline restores it.
TEST(ArchiveWriter, PackedFolderExtractsToTheSameTree) {
  TempDir dir("tessarin-pack");
  ASSERT_TRUE(testsupport::MakeDirs(dir / "app/lib"));
  ASSERT_TRUE(testsupport::WriteFile(dir / "app/lib/a.jar", std::string(70000, 'a')));
  ASSERT_TRUE(testsupport::WriteFile(dir / "app/run", "#!/bin/sh\n"));
  std::string error;
  ASSERT_TRUE(PackFolderToCompressedArchive(dir / "app", &testsupport::TestSigningKey(),
                                            dir / "app.p2.l2", &error, 1))
      << error;
  // Shows that the temporary archive beside the output is gone. ListTree gives names only, so the
  // jar's contents are compared separately below.
  EXPECT_EQ(testsupport::ListTree(dir.path()),
            "app.p2.l2\napp/\napp/lib/\napp/lib/a.jar\napp/run\n");
  // The archive was signed with the test key, so the matching public key has to be in place before
  // extraction starts.
  testsupport::ScopedArchiveKey key(testsupport::TestPublicKey());
  testsupport::ExtractThroughPipeline(testsupport::ReadFile(dir / "app.p2.l2"), dir / "out");
  EXPECT_EQ(testsupport::ListTree(dir / "out"), "lib/\nlib/a.jar\nrun\n");
  EXPECT_EQ(testsupport::ReadFile(dir / "out/lib/a.jar"), std::string(70000, 'a'));
}

}  // namespace
