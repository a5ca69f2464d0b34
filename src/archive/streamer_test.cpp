// The UnLZMAer and Streamer_extractStream against streams nobody here wrote (the xz-utils test
// files), and the ways a pipeline could be left waiting. Cases that could hang run in a forked
// child with a time limit.
#include "archive/streamer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/unarchiver.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"

namespace {

using testsupport::BuildArchive;
using testsupport::ChildResult;
using testsupport::CompressAlone;
using testsupport::ListTree;
using testsupport::RunInChild;
using testsupport::TempDir;

const char kXzTestData[] = "/work/shared/testdata/xz";

std::vector<std::string> XzTestFiles() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(kXzTestData), closedir);
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() > 3 &&
        (name.rfind(".xz") == name.size() - 3 || name.rfind(".lzma") == name.size() - 5)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether our decoder must accept the file. Good files decode. So do the files that are bad only
// after their first stream (the decoder reads one stream and never looks behind its end, as
// bytes behind an archive's end mark do not matter), and the stream with a check type that
// liblzma does not know (decoded unchecked; the archive signature is what protects the content).
bool DecodesCleanly(const std::string& name) {
  static const std::set<std::string> kBadOnlyAfterTheFirstStream = {
      "bad-0cat-alone.xz", "bad-0cat-header_magic.xz", "bad-0catpad-empty.xz", "bad-0pad-empty.xz"};
  return name.rfind("good-", 0) == 0 || name == "unsupported-check.xz" ||
         kBadOnlyAfterTheFirstStream.count(name) > 0;
}

struct Decoded {
  int result = -1;
  std::string output;
};

// Runs the UnLZMAer over bytes on this thread while another drains its output.
Decoded DecodeRaw(const std::string& compressed) {
  std::unique_ptr<RingBuffer> input(
      RingBuffer_create(5, static_cast<int32_t>(std::max<size_t>(compressed.size(), 1))));
  std::unique_ptr<RingBuffer> middle(RingBuffer_create(5, 102400));
  RingBuffer_write(input.get(), compressed.data(), static_cast<int32_t>(compressed.size()));
  RingBuffer_close(input.get());
  Decoded decoded;
  std::thread reader([&] {
    char chunk[65536];
    int32_t got;
    while ((got = RingBuffer_read(middle.get(), chunk, sizeof chunk)) > 0) {
      decoded.output.append(chunk, got);
    }
  });
  ExtractJob job;
  job.input = input.get();
  job.middle = middle.get();
  decoded.result = RunUnLZMAer(&job);
  reader.join();
  return decoded;
}

TEST(UnLZMAer, XzUtilsTestFiles) {
  std::vector<std::string> names = XzTestFiles();
  ASSERT_GT(names.size(), 70u) << "xz-utils test files missing under " << kXzTestData;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string path = std::string(kXzTestData) + "/" + name;
    testing::internal::CaptureStderr();
    Decoded decoded = DecodeRaw(testsupport::ReadFile(path));
    std::string errors = testing::internal::GetCapturedStderr();
    if (DecodesCleanly(name)) {
      EXPECT_EQ(decoded.result, 0) << errors;
      testsupport::RunResult xz =
          testsupport::RunProcess({"/usr/bin/xz", "-dc", "--single-stream", "-q", path});
      EXPECT_TRUE(decoded.output == xz.out);
    } else {
      EXPECT_EQ(decoded.result, 1);
      EXPECT_NE(errors.find("lzma_code failed: "), std::string::npos);
    }
  }
}

TEST(UnLZMAer, HostileOrCutStreamsFailWithTheLiblzmaCode) {
  std::string stream = CompressAlone(std::string(300000, 'q'));
  std::string huge = stream;
  for (int i = 1; i <= 4; ++i) huge[i] = static_cast<char>(0xFF);
  struct Case {
    const char* name;
    std::string compressed;
    const char* message;
  } cases[] = {{"4 GiB dictionary", huge, "lzma_code failed: 6"},
               {"cut short", stream.substr(0, stream.size() - 5), "lzma_code failed: 10"},
               {"not compressed at all", "just text", "lzma_code failed: 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    Decoded decoded = DecodeRaw(c.compressed);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(errors, c.message);
  }
}

// Output that fills the decoder's buffer exactly at the stream's end: the rest, end mark
// included, must come out without more input, even when the feeder never closes its buffer.
TEST(UnLZMAer, DrainsTheDecoderWithoutWaitingForMoreInput) {
  std::string data(3 * 51200, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4099);
  std::string compressed = CompressAlone(data);
  ChildResult r = RunInChild(
      [&] {
        std::unique_ptr<RingBuffer> input(RingBuffer_create(5, 1048576));
        std::unique_ptr<RingBuffer> middle(RingBuffer_create(5, 102400));
        RingBuffer_write(input.get(), compressed.data(), static_cast<int32_t>(compressed.size()));
        std::string out;
        std::thread reader([&] {
          char chunk[65536];
          int32_t got;
          while ((got = RingBuffer_read(middle.get(), chunk, sizeof chunk)) > 0)
            out.append(chunk, got);
        });
        ExtractJob job;
        job.input = input.get();
        job.middle = middle.get();
        int result = RunUnLZMAer(&job);
        reader.join();
        _exit(result == 0 && out == data ? 0 : 3);
      },
      20);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_status, 0) << r.output;
}

// The archive ends long before its decoded stream does, and the feeder never closes its buffer:
// the UnArchiver stops at the signature block, and the stages behind it must end all the same.
TEST(StreamerExtractStream, EndsWhenTheArchiveEndsBeforeItsStream) {
  TempDir dir("tessarin-streamer");
  std::string archive = BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("a.txt", "alpha", &error));
  });
  std::string trailing(6 * 1048576, '\0');
  for (size_t i = 0; i < trailing.size(); ++i) trailing[i] = static_cast<char>(i * 7 + i / 1021);
  std::string compressed = CompressAlone(archive + trailing);
  std::string dest = dir / "dest";
  ChildResult r = RunInChild(
      [&] {
        archivePublicKey = testsupport::TestPublicKey();
        std::unique_ptr<RingBuffer> input(RingBuffer_create(5, 1048576));
        std::unique_ptr<StreamThreads> threads(Streamer_extractStream(input.get(), dest.c_str()));
        for (size_t at = 0; at < compressed.size(); at += 65536) {
          int32_t n = static_cast<int32_t>(std::min<size_t>(65536, compressed.size() - at));
          if (RingBuffer_write(input.get(), compressed.data() + at, n) < 0) break;
        }
        threads->unarchiver.join();
        threads->unlzmaer.join();
      },
      30);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(ListTree(dest), "a.txt\n");
}

// Streams that no one here wrote, as nested entries of a signed archive: the outer archive
// verifies, the inner one never can, so with a key every one is rejected and leaves nothing.
// Without a key nothing crashes or hangs either: each ends in order, extracted or refused.
TEST(StreamerExtractStream, XzUtilsTestFilesAsNestedEntries) {
  TempDir dir("tessarin-nested");
  testsupport::TestPublicKey();
  for (const std::string& name : XzTestFiles()) {
    SCOPED_TRACE(name);
    std::string stream = testsupport::ReadFile(std::string(kXzTestData) + "/" + name);
    std::string compressed = CompressAlone(BuildArchive([&](ArchiveWriter& w) {
      std::string error;
      ASSERT_TRUE(w.AddFile("first.txt", "before the nested entry", &error));
      ASSERT_TRUE(w.AddFile("test.p2.l2", stream, &error));
      ASSERT_TRUE(w.AddFile("last.txt", "after the nested entry", &error));
    }));
    for (bool with_key : {true, false}) {
      std::string dest = dir / (with_key ? "keyed" : "open");
      ChildResult r = RunInChild(
          [&] {
            archivePublicKey = with_key ? testsupport::TestPublicKey() : nullptr;
            testsupport::ExtractThroughPipeline(compressed, dest);
          },
          20);
      EXPECT_FALSE(r.timed_out) << r.output;
      if (with_key) {
        EXPECT_EQ(r.exit_status, 1) << r.output;
        EXPECT_FALSE(testsupport::PathExists(dest)) << ListTree(dest);
      } else if (r.exit_status == 0) {
        EXPECT_TRUE(testsupport::PathExists(dest + "/last.txt"));
      } else {
        // Decoded bytes that break the entry grammar are refused as such.
        EXPECT_EQ(r.exit_status, 1) << r.output;
        EXPECT_NE(r.output.find("[Unarchiver] ERROR - "), std::string::npos) << r.output;
      }
      testsupport::RemoveTree(dest);
    }
  }
}

// A nested entry whose compressed bytes stop early, while the outer archive goes on.
TEST(StreamerExtractStream, CutNestedStreamEndsCleanly) {
  TempDir dir("tessarin-nested-cut");
  std::string inner = CompressAlone(BuildArchive([](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("inner.txt", std::string(500000, 'i'), &error));
  }));
  std::string compressed = CompressAlone(BuildArchive([&](ArchiveWriter& w) {
    std::string error;
    ASSERT_TRUE(w.AddFile("inner.p2.l2", inner.substr(0, inner.size() / 2), &error));
    ASSERT_TRUE(w.AddFile("after.txt", "after", &error));
  }));
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key);
    std::string dest = dir / "dest";
    ChildResult r = RunInChild(
        [&] {
          archivePublicKey = with_key ? testsupport::TestPublicKey() : nullptr;
          testsupport::ExtractThroughPipeline(compressed, dest);
        },
        20);
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_NE(r.output.find("lzma_code failed: 10"), std::string::npos) << r.output;
    if (with_key) {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_FALSE(testsupport::PathExists(dest));
    } else {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(testsupport::ReadFile(dest + "/after.txt"), "after");
    }
    testsupport::RemoveTree(dest);
  }
}

}  // namespace
