// The archive reader on its own and through the real pipeline: the entry grammar, signatures,
// nested archives, packed entries, and every way an archive is rejected. Cases that end the
// process run in a forked child with a time limit, so that a hang fails instead of blocking.
#include "archive/unarchiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "archive/streamer.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"

namespace {

using testsupport::BuildArchive;
using testsupport::ChildResult;
using testsupport::CompressAlone;
using testsupport::ExtractThroughPipeline;
using testsupport::Field;
using testsupport::ListTree;
using testsupport::RawEntry;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::ScopedArchiveKey;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kNul(1, '\0');

// Runs the archive-mode reader on the calling thread over bytes that are all buffered up front,
// and returns what it left unread.
std::string ExtractArchiveDirect(const std::string& archive, const std::string& destination) {
  int32_t capacity = static_cast<int32_t>(std::max<size_t>(archive.size(), 4096));
  std::unique_ptr<RingBuffer> input(RingBuffer_create(5, capacity));
  EXPECT_EQ(RingBuffer_write(input.get(), archive.data(), static_cast<int32_t>(archive.size())),
            static_cast<int32_t>(archive.size()));
  RingBuffer_close(input.get());
  Unarchiver_extractArchive(input.get(), destination.c_str());
  std::string rest(archive.size(), '\0');
  int32_t got = RingBuffer_read(input.get(), rest.data(), static_cast<int32_t>(rest.size()));
  rest.resize(got > 0 ? got : 0);
  return rest;
}

// Where a signed archive's signature block begins (its covered length).
size_t SignatureBlockOffset(const std::string& archive) {
  return archive.rfind("0" + kNul + "tsArcSpBlock_DigitalSignature1" + kNul);
}

class UnarchiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::MakeDirs(dest_)); }
  TempDir dir_{"tessarin-unarchiver"};
  std::string dest_ = dir_ / "dest";
};

TEST_F(UnarchiverTest, EntryGrammarWithoutAKey) {
  std::string archive = Field("1") + Field("a/b/c") +           // folders a, a/b, a/b/c
                        Field("0") + Field("x") + Field("0") +  // empty: no file
                        RawEntry("7", "seven.txt", "777") +     // unknown kinds are files
                        RawEntry("abc", "typed.txt", "hi") +
                        RawEntry("0", "tsArcSpBlock_Other", "z") +  // special, but ordinary
                        RawEntry("0", "./dots//f.txt", "f");        // "." and "" parts dropped
  testing::internal::CaptureStdout();
  ExtractArchiveDirect(archive, dest_);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ListTree(dest_),
            "a/\na/b/\na/b/c/\ndots/\ndots/f.txt\nseven.txt\ntsArcSpBlock_Other\ntyped.txt\n");
  EXPECT_EQ(ReadFile(dest_ + "/seven.txt"), "777");
  EXPECT_EQ(ReadFile(dest_ + "/tsArcSpBlock_Other"), "z");
  EXPECT_NE(log.find("Skipping empty file x"), std::string::npos);
  EXPECT_NE(log.find("Found special block tsArcSpBlock_Other"), std::string::npos);
  EXPECT_NE(log.find("Extracting seven.txt (::7 from 7)"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dest_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(UnarchiverTest, StreamEndingInsideDataLeavesTheBytesThatArrived) {
  ExtractArchiveDirect(Field("0") + Field("short.bin") + Field("10") + "abc", dest_);
  EXPECT_EQ(ReadFile(dest_ + "/short.bin"), "abc");
  // A stream that ends inside a Path or Length field creates nothing for that entry.
  ExtractArchiveDirect(Field("0") + Field("never.bin") + "12", dest_);
  EXPECT_FALSE(testsupport::PathExists(dest_ + "/never.bin"));
  // A tail entry cut short is no entry: its caller is told to stop, as at the end of the stream.
  std::string cut = Field("0") + Field("cut.bin") + Field("10") + "abc";
  std::unique_ptr<RingBuffer> input(RingBuffer_create(3, 4096));
  RingBuffer_write(input.get(), cut.data(), static_cast<int32_t>(cut.size()));
  RingBuffer_close(input.get());
  EXPECT_EQ(Unarchiver_extractSingleEntry(input.get(), dest_.c_str()), -1);
}

TEST_F(UnarchiverTest, NothingAfterTheSignatureBlockIsRead) {
  std::string archive = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("a.txt", "alpha", &error)) << error;
  });
  std::string trailing = RawEntry("0", "late.txt", "late");
  std::string rest = ExtractArchiveDirect(archive + trailing, dest_);
  EXPECT_EQ(rest, trailing);
  EXPECT_EQ(ListTree(dest_), "a.txt\n");
}

TEST_F(UnarchiverTest, SingleEntryModeReadsExactlyOneEntryPerCall) {
  std::string stream =
      RawEntry("0", "one.txt", "1") + Field("1") + Field("two") + RawEntry("0", "three.txt", "333");
  std::unique_ptr<RingBuffer> input(RingBuffer_create(3, 204800));
  RingBuffer_write(input.get(), stream.data(), static_cast<int32_t>(stream.size()));
  EXPECT_EQ(Unarchiver_extractSingleEntry(input.get(), dest_.c_str()), 0);
  EXPECT_EQ(ListTree(dest_), "one.txt\n");
  EXPECT_EQ(Unarchiver_extractSingleEntry(input.get(), dest_.c_str()), 0);
  EXPECT_EQ(Unarchiver_extractSingleEntry(input.get(), dest_.c_str()), 0);
  EXPECT_EQ(ListTree(dest_), "one.txt\nthree.txt\ntwo/\n");
  RingBuffer_close(input.get());
  EXPECT_EQ(Unarchiver_extractSingleEntry(input.get(), dest_.c_str()), -1);
}

// A signed archive with a large file and a signed nested archive, through writer, encoder and
// pipeline, in both containers the decoder accepts.
TEST_F(UnarchiverTest, SignedArchivesRoundTripThroughThePipeline) {
  std::string big(3 * 1048576 + 17, '\0');
  uint32_t x = 7;
  for (char& c : big) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  ASSERT_TRUE(WriteFile(dir_ / "big.src", big));
  std::string inner = CompressAlone(BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFolder("lib", &error));
    ASSERT_TRUE(w.AddFile("lib/inner.txt", "from the nested archive", &error));
  }));
  std::string archive = BuildArchive([&](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFolder("bin", &error));
    ASSERT_TRUE(w.AddFile("bin/run.sh", "#!/bin/sh\n", &error));
    ASSERT_TRUE(w.AddFileFromDisk("data/big.bin", dir_ / "big.src", &error)) << error;
    ASSERT_TRUE(w.AddFile("gu-archive.p2.l2", inner, &error));
    ASSERT_TRUE(w.AddFile("z-last.txt", "after the nested archive", &error));
  });
  ScopedArchiveKey key(testsupport::TestPublicKey());
  struct Case {
    const char* name;
    std::string compressed;
  } cases[] = {{"lzma", CompressAlone(archive)}, {"xz", testsupport::CompressXz(archive)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = dir_ / (std::string("out-") + c.name);
    ExtractThroughPipeline(c.compressed, dest, 4096);
    EXPECT_EQ(ListTree(dest),
              "bin/\nbin/run.sh\ndata/\ndata/big.bin\nlib/\nlib/inner.txt\nz-last.txt\n");
    EXPECT_TRUE(ReadFile(dest + "/data/big.bin") == big);
    EXPECT_EQ(ReadFile(dest + "/lib/inner.txt"), "from the nested archive");
  }
}

// Changes that leave the signed bytes alone do not matter.
TEST_F(UnarchiverTest, BytesOutsideTheSignedPartDoNotMatter) {
  std::string archive = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("a.txt", "alpha", &error));
  });
  size_t block = SignatureBlockOffset(archive);
  ASSERT_NE(block, std::string::npos);
  std::string other_length = archive;
  // The Signature Length field follows the block's Type, Path and Length fields.
  size_t covered = other_length.find(std::to_string(block) + kNul, block);
  ASSERT_NE(covered, std::string::npos);
  other_length[covered] = other_length[covered] == '9' ? '1' : '9';
  ScopedArchiveKey key(testsupport::TestPublicKey());
  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {{"trailing garbage", archive + std::string(300000, '\x5a')},
               {"trailing entry", archive + RawEntry("0", "late.txt", "x")},
               {"other Signature Length", other_length}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = dir_ / "ok";
    ExtractThroughPipeline(CompressAlone(c.archive), dest);
    EXPECT_EQ(ListTree(dest), "a.txt\n");
    testsupport::RemoveTree(dest);
  }
}

TEST_F(UnarchiverTest, ArchiveOfOnlyASignatureBlockVerifiesOverZeroBytes) {
  std::string archive = BuildArchive([](ArchiveWriter&) {});
  ASSERT_EQ(SignatureBlockOffset(archive), 0u);
  ScopedArchiveKey key(testsupport::TestPublicKey());
  testing::internal::CaptureStdout();
  ExtractThroughPipeline(CompressAlone(archive), dest_);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Archive signature verified"), std::string::npos);
  EXPECT_EQ(ListTree(dest_), "");
}

TEST_F(UnarchiverTest, SignatureBlockWithoutAKeyIsExtractedUnchecked) {
  std::string archive = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("a.txt", "alpha", &error));
  });
  archive[SignatureBlockOffset(archive) - 1] ^= 1;  // would not verify
  testing::internal::CaptureStdout();
  ExtractArchiveDirect(archive, dest_);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ListTree(dest_), "a.txt\n");
  EXPECT_NE(log.find("WARNING - no public key is configured"), std::string::npos);
}

// --- Rejections: each ends the process with status 1 after removing what the archive wrote. ---

// SHA-256 followed by FIPS 202 SHA3-256: what a packer with the wrong "SHA3" would sign with.
// The two LibTomCrypt states do not fit one hash_state, so they live on the heap.
struct FipsMixed {
  hash_state sha256;
  hash_state sha3;
};
int FipsMixedInit(hash_state* md) {
  auto* s = new FipsMixed;
  md->data = s;
  sha256_init(&s->sha256);
  return sha3_256_init(&s->sha3);
}
int FipsMixedProcess(hash_state* md, const unsigned char* in, unsigned long n) {
  auto* s = static_cast<FipsMixed*>(md->data);
  sha256_process(&s->sha256, in, n);
  return sha3_process(&s->sha3, in, n);
}
int FipsMixedDone(hash_state* md, unsigned char* out) {
  auto* s = static_cast<FipsMixed*>(md->data);
  sha256_done(&s->sha256, out);
  int rc = sha3_done(&s->sha3, out + 32);
  delete s;
  return rc;
}
const ltc_hash_descriptor kFipsMixedDesc = {
    "mixed-fips",   120,     64,     64, {1, 3, 14, 3, 2, 99}, 6, &FipsMixedInit, &FipsMixedProcess,
    &FipsMixedDone, nullptr, nullptr};

class RejectionTest : public UnarchiverTest {
 protected:
  void SetUp() override {
    UnarchiverTest::SetUp();
    testsupport::TestPublicKey();  // generated before any fork, once
  }

  // Extracts compressed through the pipeline in a child with the key configured, once into a
  // folder of its own and once into a folder that already holds things; checks that both end
  // with status 1, that the first folder is gone and the second holds exactly what it held.
  ChildResult ExpectRejected(const std::string& compressed, bool with_key = true) {
    std::string fresh = dir_ / "fresh";
    std::string shared = dir_ / "shared";
    EXPECT_TRUE(testsupport::MakeDirs(shared + "/old"));
    EXPECT_TRUE(WriteFile(shared + "/keep.txt", "keep"));
    EXPECT_TRUE(WriteFile(shared + "/old/a.txt", "old a"));
    std::string before = ListTree(shared);
    ChildResult last;
    for (const std::string& dest : {fresh, shared}) {
      ChildResult r = RunInChild([&] {
        archivePublicKey = with_key ? testsupport::TestPublicKey() : nullptr;
        ExtractThroughPipeline(compressed, dest, 8192);
      });
      EXPECT_FALSE(r.timed_out) << r.output;
      EXPECT_EQ(r.exit_status, 1) << r.output;
      last = r;
    }
    EXPECT_FALSE(testsupport::PathExists(fresh));
    EXPECT_EQ(ListTree(shared), before);
    EXPECT_EQ(ReadFile(shared + "/old/a.txt"), "old a");
    testsupport::RemoveTree(shared);
    return last;
  }
};

std::string SampleArchive(bool sign = true, const SignOptions& options = {}, int hash = -1) {
  return BuildArchive(
      [](ArchiveWriter& w) {
        std::string error;
        ASSERT_TRUE(w.AddFolder("lib", &error));
        ASSERT_TRUE(w.AddFile("lib/a.txt", "alpha", &error));
        ASSERT_TRUE(w.AddFolder("old", &error));  // exists in the shared folder already
        ASSERT_TRUE(w.AddFile("old/new.txt", "new", &error));
        ASSERT_TRUE(w.AddFile("top.txt", std::string(200000, 't'), &error));
      },
      sign, options, hash);
}

TEST_F(RejectionTest, ArchivesThatDoNotVerify) {
  std::string good = SampleArchive();
  size_t block = SignatureBlockOffset(good);
  std::string changed_byte = good;
  changed_byte[changed_byte.find("alpha")] ^= 0x20;
  std::string changed_signature = good;
  size_t hex = good.size() - 2;  // last digit of the Signature Hex, before its NUL
  changed_signature[hex] = changed_signature[hex] == '0' ? '1' : '0';
  std::string cut_signature = good.substr(0, good.size() - 600);
  std::string no_block = good.substr(0, block);
  int fips = register_hash(&kFipsMixedDesc);
  ASSERT_GE(fips, 0);

  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {
      {"changed byte before the signature block", changed_byte},
      {"changed signature", changed_signature},
      {"stream ends inside the signature", cut_signature},
      {"salt of 32 bytes", SampleArchive(true, SignOptions{32, -1})},
      {"FIPS SHA3-256 in place of Keccak-256", SampleArchive(true, SignOptions{64, fips}, fips)},
      {"no signature block", no_block},
      {"never signed", SampleArchive(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = ExpectRejected(CompressAlone(c.archive));
    EXPECT_NE(r.output.find("[Unarchiver] ERROR - unable to verify signature of hash of archive."),
              std::string::npos)
        << r.output;
  }
}

TEST_F(RejectionTest, BrokenCompressedStreams) {
  std::string compressed = CompressAlone(SampleArchive());
  std::string bad_header = compressed;
  bad_header[0] = static_cast<char>(0xE1);  // lc/lp/pb out of range
  std::string huge_dictionary = compressed;
  for (int i = 1; i <= 4; ++i) huge_dictionary[i] = static_cast<char>(0xFF);  // 4 GiB
  struct Case {
    const char* name;
    std::string compressed;
    const char* message;
  } cases[] = {
      {"truncated", compressed.substr(0, compressed.size() / 2), "lzma_code failed: 10"},
      {"not an LZMA stream", bad_header, "lzma_code failed: 7"},
      {"dictionary beyond the memory limit", huge_dictionary, "lzma_code failed: 6"},
      {"empty", "", "lzma_code failed: 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = ExpectRejected(c.compressed);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Cut at many places: always rejected, never a hang.
  for (size_t cut = 1; cut < compressed.size(); cut += compressed.size() / 7) {
    SCOPED_TRACE(cut);
    ExpectRejected(compressed.substr(0, cut));
  }
}

// Paths that point outside the destination, or through a link in it, are refused whether or not
// the archive is signed; what the archive wrote before them is removed.
TEST_F(RejectionTest, TraversalAttemptsWriteNothingOutside) {
  std::string outside = dir_ / "outside";
  struct Case {
    const char* name;
    std::string type;
    std::string path;
  } cases[] = {
      {"parent", "0", "../escaped.txt"},
      {"absolute", "0", dir_ / "outside/abs.txt"},
      {"parent in the middle", "0", "a/../../escaped.txt"},
      {"through a linked folder", "0", "link/through.txt"},
      {"folder through a linked folder", "1", "link/made"},
      {"packed through a linked folder", "2", "link/p.jar"},
      {"onto a link to a file", "0", "file-link"},
      {"empty", "0", ""},
      {"only dots", "0", "./"},
      {"file named like its folder", "0", "inside/."},
  };
  for (const Case& c : cases) {
    for (bool sign : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (sign ? " signed" : " unsigned"));
      ASSERT_TRUE(testsupport::MakeDirs(outside));
      ASSERT_TRUE(WriteFile(outside + "/target.txt", "original"));
      std::string archive = BuildArchive(
          [&](ArchiveWriter& w) {
            std::string error, entry = c.type == "1" ? Field("1") + Field(c.path)
                                                     : RawEntry(c.type, c.path, "EVIL");
            ASSERT_TRUE(w.AddFile("inside.txt", "written first", &error));
            ASSERT_TRUE(w.AppendRaw(entry.data(), entry.size(), &error));
          },
          sign);
      std::string compressed = CompressAlone(archive);
      std::string dest = dir_ / "dest-links";
      ASSERT_TRUE(testsupport::MakeDirs(dest));
      ASSERT_EQ(symlink(outside.c_str(), (dest + "/link").c_str()), 0);
      ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (dest + "/file-link").c_str()), 0);
      ChildResult r = RunInChild([&] {
        archivePublicKey = sign ? testsupport::TestPublicKey() : nullptr;
        ExtractThroughPipeline(compressed, dest);
      });
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, 1) << r.output;
      EXPECT_NE(r.output.find("[Unarchiver] ERROR - refusing entry"), std::string::npos)
          << r.output;
      EXPECT_EQ(ListTree(outside), "target.txt\n");
      EXPECT_EQ(ReadFile(outside + "/target.txt"), "original");
      EXPECT_FALSE(testsupport::PathExists(dir_ / "escaped.txt"));
      // The links were there before and stay; what the archive wrote is gone.
      EXPECT_EQ(ListTree(dest), "file-link\nlink\n");
      testsupport::RemoveTree(dest);
      testsupport::RemoveTree(outside);
    }
  }
}

// A field that cannot fit its reader's buffer ends the archive as malformed, in both modes.
TEST_F(RejectionTest, FieldsLongerThanTheFormatAllows) {
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"Type", std::string(1500, '0') + kNul},
      {"Path", Field("0") + std::string(1024, 'p') + kNul + Field("1") + "x"},
      {"Length", Field("0") + Field("f") + std::string(45, '1') + kNul},
      {"Signature Hex", Field("0") + Field("tsArcSpBlock_DigitalSignature1") + Field("5000") +
                            Field("0") + std::string(5000, 'A') + kNul},
      {"Type without any NUL", std::string(300000, '7')},
  };
  for (const Case& c : cases) {
    for (bool single : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (single ? " single entry" : " archive"));
      std::string dest = dir_ / "malformed";
      ChildResult r = RunInChild(
          [&] {
            std::unique_ptr<RingBuffer> input(RingBuffer_create(3, 204800));
            std::thread feeder([&] {
              RingBuffer_write(input.get(), c.stream.data(),
                               static_cast<int32_t>(std::min<size_t>(c.stream.size(), 204800)));
              // The FileReader leaves its buffer open at the end of the file: so do we.
            });
            if (single) {
              Unarchiver_extractSingleEntry(input.get(), dest.c_str());
            } else {
              Unarchiver_extractArchive(input.get(), dest.c_str());
            }
            feeder.join();
          },
          20);
      EXPECT_FALSE(r.timed_out) << r.output;
      EXPECT_EQ(r.exit_status, 1) << r.output;
      EXPECT_NE(r.output.find("malformed archive"), std::string::npos) << r.output;
      EXPECT_FALSE(testsupport::PathExists(dest));
    }
  }
}

// Also where long has 32 bits: there the larger counts would saturate at the largest valid count
// (and 4294967297 cut to 32 bits is 1), and a single tail entry, which has no signature to fail,
// would be taken as a short file.
TEST_F(RejectionTest, NegativeOrHugeLengthIsRefused) {
  for (const char* length : {"-5", "2147483648", "4294967297", "99999999999999999999"}) {
    SCOPED_TRACE(length);
    std::string stream = Field("0") + Field("f") + Field(length) + "data";
    ChildResult r = RunInChild([&] { ExtractArchiveDirect(stream, dir_ / "neg"); }, 20);
    EXPECT_EQ(r.exit_status, 1) << r.output;
    EXPECT_FALSE(testsupport::PathExists(dir_ / "neg"));

    std::string single = dir_ / "single";
    ASSERT_TRUE(testsupport::MakeDirs(single));
    r = RunInChild(
        [&] {
          std::unique_ptr<RingBuffer> input(RingBuffer_create(3, 204800));
          RingBuffer_write(input.get(), stream.data(), static_cast<int32_t>(stream.size()));
          RingBuffer_close(input.get());
          Unarchiver_extractSingleEntry(input.get(), single.c_str());
        },
        20);
    EXPECT_EQ(r.exit_status, 1) << r.output;
    EXPECT_NE(r.output.find("is not a byte count the format can hold"), std::string::npos)
        << r.output;
    EXPECT_FALSE(testsupport::PathExists(single + "/f"));
  }
}

// Each level of nesting is a decoder and two threads, all before any signature is checked.
TEST_F(RejectionTest, NestingIsLimitedToEightLevels) {
  auto nest = [](int levels) {
    std::string archive = BuildArchive([](ArchiveWriter& w) {
      std::string error;
      ASSERT_TRUE(w.AddFile("deepest.txt", "deep", &error));
    });
    for (int i = 1; i < levels; ++i) {
      std::string inner = CompressAlone(archive);
      archive = BuildArchive([&](ArchiveWriter& w) {
        std::string error;
        ASSERT_TRUE(w.AddFile("level" + std::to_string(i) + ".p2.l2", inner, &error));
      });
    }
    return CompressAlone(archive);
  };
  std::string eight = nest(9);  // the outermost archive and eight nested ones
  std::string nine = nest(10);
  for (bool too_deep : {false, true}) {
    SCOPED_TRACE(too_deep);
    std::string dest = dir_ / "nested";
    ChildResult r = RunInChild([&] {
      archivePublicKey = testsupport::TestPublicKey();
      ExtractThroughPipeline(too_deep ? nine : eight, dest);
    });
    EXPECT_EQ(r.exit_status, too_deep ? 1 : 0) << r.output;
    EXPECT_EQ(testsupport::PathExists(dest + "/deepest.txt"), !too_deep);
    testsupport::RemoveTree(dest);
  }
}

// --- Packed entries, with a stand-in for unpack200 (the system JDK no longer ships one). ---

class PackedEntryTest : public UnarchiverTest {
 protected:
  void SetUp() override {
    UnarchiverTest::SetUp();
    // Records its arguments and writes a recognisable conversion of its input.
    ASSERT_TRUE(WriteFile(dir_ / "unpack200",
                          "#!/bin/sh\necho \"$#:$1:$2\" >> '" + calls_ +
                              "'\n{ printf unpacked:; cat \"$1\"; } > \"$2\"\n",
                          0755));
    snprintf(saved_, sizeof saved_, "%s", unpack200Path);
    snprintf(unpack200Path, sizeof unpack200Path, "%s", (dir_ / "unpack200").c_str());
    testsupport::TestPublicKey();
  }
  void TearDown() override { snprintf(unpack200Path, sizeof unpack200Path, "%s", saved_); }

  std::string calls_ = dir_ / "calls.log";
  char saved_[5000];
};

TEST_F(PackedEntryTest, ConvertedAfterTheSignatureVerified) {
  std::string archive = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddPacked("lib/x.jar", "PACK", &error));
    ASSERT_TRUE(w.AddFile("bin/unpack200", "#!/bin/sh\n", &error));
  });
  ScopedArchiveKey key(testsupport::TestPublicKey());
  testing::internal::CaptureStdout();
  ExtractThroughPipeline(CompressAlone(archive), dest_);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ListTree(dest_), "bin/\nbin/unpack200\nlib/\nlib/x.jar\n");
  EXPECT_EQ(ReadFile(dest_ + "/lib/x.jar"), "unpacked:PACK");
  EXPECT_EQ(ReadFile(calls_), "2:" + dest_ + "/lib/x.jar.p2:" + dest_ + "/lib/x.jar\n");
  // The conversion ran only after the verification.
  EXPECT_LT(log.find("Archive signature verified"), log.find("Requires unpacking200"));
  EXPECT_NE(log.find("Extracting lib/x.jar (::2 from 2)"), std::string::npos);
  EXPECT_NE(log.find("Extracted lib/x.jar.p2 length:4"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dest_ + "/bin/unpack200").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PackedEntryTest, NeverRunForAnArchiveThatDoesNotVerify) {
  std::string archive = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddPacked("lib/x.jar", "PACK", &error));
    ASSERT_TRUE(w.AddFile("z.txt", "z", &error));
  });
  archive[archive.find("PACK")] = 'B';
  std::string compressed = CompressAlone(archive);
  ChildResult r = RunInChild([&] {
    archivePublicKey = testsupport::TestPublicKey();
    ExtractThroughPipeline(compressed, dest_);
  });
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_FALSE(testsupport::PathExists(calls_));
  EXPECT_FALSE(testsupport::PathExists(dest_));
}

TEST_F(PackedEntryTest, SingleEntryModeConvertsAtOnce) {
  std::string stream = RawEntry("2", "lib/y.jar", "PK") + RawEntry("0", "next.txt", "n");
  std::unique_ptr<RingBuffer> input(RingBuffer_create(3, 204800));
  RingBuffer_write(input.get(), stream.data(), static_cast<int32_t>(stream.size()));
  EXPECT_EQ(Unarchiver_extractSingleEntry(input.get(), dest_.c_str()), 0);
  EXPECT_EQ(ListTree(dest_), "lib/\nlib/y.jar\n");
  EXPECT_EQ(ReadFile(dest_ + "/lib/y.jar"), "unpacked:PK");
}

TEST_F(PackedEntryTest, MissingToolIsLoggedAndExtractionGoesOn) {
  snprintf(unpack200Path, sizeof unpack200Path, "%s", (dir_ / "no-such-unpack200").c_str());
  std::string stream = RawEntry("2", "y.jar", "PK") + RawEntry("0", "next.txt", "n");
  testing::internal::CaptureStdout();
  ExtractArchiveDirect(stream, dest_);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ERROR: unpack200 executable"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Unpacked target"), std::string::npos);
  EXPECT_EQ(ListTree(dest_), "next.txt\n");
}

}  // namespace
