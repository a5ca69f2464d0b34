// The download compositions against a real server on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive/streamer.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "tail/public_key.h"

namespace {

using testsupport::HttpServer;
using testsupport::TempDir;

class DownloadToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  }
  TempDir served_{"tessarin-served"};
  TempDir local_{"tessarin-local"};
};

TEST_F(DownloadToFileTest, WritesTheBodyWhateverItsSize) {
  std::string big(250000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  ASSERT_TRUE(testsupport::WriteFile(served_ / "empty.txt", ""));
  ASSERT_TRUE(testsupport::WriteFile(served_ / "big.bin", big));
  HttpServer server(served_.path());
  ASSERT_TRUE(server.ok());

  ASSERT_TRUE(testsupport::WriteFile(local_ / "empty.txt", "old content"));
  EXPECT_TRUE(Streamer_downloadToFile((server.url() + "empty.txt").c_str(),
                                      (local_ / "empty.txt").c_str()));
  EXPECT_TRUE(testsupport::PathExists(local_ / "empty.txt"));
  EXPECT_EQ(testsupport::ReadFile(local_ / "empty.txt"), "");

  EXPECT_TRUE(
      Streamer_downloadToFile((server.url() + "big.bin").c_str(), (local_ / "big.bin").c_str()));
  EXPECT_TRUE(testsupport::ReadFile(local_ / "big.bin") == big);
}

TEST_F(DownloadToFileTest, FailedTransferLeavesTheCreatedFileAndReportsFailure) {
  std::string url =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) + "/Tessarin-x.txt";
  EXPECT_FALSE(Streamer_downloadToFile(url.c_str(), (local_ / "x.txt").c_str()));
  EXPECT_TRUE(testsupport::PathExists(local_ / "x.txt"));
}

// The body has nowhere to go: an output that cannot be created, or a disk that is full.
TEST_F(DownloadToFileTest, OutputThatCannotBeWrittenReportsFailure) {
  ASSERT_TRUE(testsupport::WriteFile(served_ / "v.txt", std::string(5000, 'v')));
  HttpServer server(served_.path());
  ASSERT_TRUE(server.ok());
  std::string url = server.url() + "v.txt";
  EXPECT_FALSE(Streamer_downloadToFile(url.c_str(), (local_ / "no/such/folder/v.txt").c_str()));
  EXPECT_FALSE(Streamer_downloadToFile(url.c_str(), "/dev/full"));
}

// The first failed write ends the transfer: a body without end into a full disk returns at once
// instead of being read for ever, and a file that cannot be opened does not wait for the body.
TEST_F(DownloadToFileTest, FailedWriteEndsTheTransferAtOnce) {
  ASSERT_TRUE(testsupport::WriteFile(served_ / "v.txt", "1\n"));
  HttpServer server(served_.path());
  ASSERT_TRUE(server.ok());
  testsupport::HttpFault endless;
  endless.kind = testsupport::HttpFault::kEndless;
  endless.times = -1;
  server.AddFault(endless);
  std::string url = server.url() + "v.txt";
  EXPECT_FALSE(Streamer_downloadToFile(url.c_str(), "/dev/full"));
  EXPECT_FALSE(Streamer_downloadToFile(url.c_str(), (local_ / "no/such/folder/v.txt").c_str()));
  EXPECT_EQ(server.Requests().size(), 2u);  // neither was retried
}

}  // namespace

// --- Download and extract: the Downloader feeding the real UnLZMAer and UnArchiver. ---
// Each extraction runs in a forked child, because a rejected archive ends the process. The child
// runs the server too, so that this process forks with no other thread running; the results are
// checked on disk and through the child's exit status.
namespace {

using testsupport::ChildResult;
using testsupport::HttpFault;
using testsupport::ListTree;
using testsupport::RunInChild;

constexpr int kDownloadFailed = 3;  // the composition reported failure
constexpr int kNoServer = 4;
constexpr int kUnexpectedRequests = 5;

class DownloadAndExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    testsupport::TestPublicKey();  // generated once, before any fork
    archive_ = testsupport::CompressAlone(testsupport::BuildArchive([&](ArchiveWriter& w) {
      std::string error;
      ASSERT_TRUE(w.AddFolder("bin", &error)) << error;
      ASSERT_TRUE(w.AddFile("bin/java", "#!/bin/sh\n", &error)) << error;
      ASSERT_TRUE(w.AddFile("lib/modules", big_, &error)) << error;
    }));
  }

  struct Serving {
    std::function<void(HttpServer&)> setup;                 // faults, Range switch
    std::function<bool(const HttpServer&)> check_requests;  // after a successful download
    bool with_key = true;
  };

  // Serves served_ from the child and downloads name from it into destination.
  ChildResult Extract(const std::string& name, const std::string& destination,
                      const Serving& serving) {
    return RunInChild([&] {
      HttpServer server(served_.path());
      if (!server.ok()) _exit(kNoServer);
      if (serving.setup) serving.setup(server);
      archivePublicKey = serving.with_key ? testsupport::TestPublicKey() : nullptr;
      if (!Streamer_downloadAndExtract((server.url() + name).c_str(), destination.c_str())) {
        _exit(kDownloadFailed);
      }
      if (serving.check_requests && !serving.check_requests(server)) {
        for (const testsupport::HttpRequest& r : server.Requests()) {
          printf("request: %s [Range: %s]\n", r.line.c_str(), r.range.c_str());
        }
        fflush(stdout);
        _exit(kUnexpectedRequests);
      }
    });
  }

  void ExpectExtracted(const std::string& destination) {
    EXPECT_EQ(ListTree(destination), "bin/\nbin/java\nlib/\nlib/modules\n");
    EXPECT_TRUE(testsupport::ReadFile(destination + "/lib/modules") == big_);
  }

  std::string big_ = testsupport::NoiseBytes(400000);  // it does not compress
  std::string archive_;
  TempDir served_{"tessarin-served"};
  TempDir local_{"tessarin-local"};
};

TEST_F(DownloadAndExtractTest, SignedArchiveIsExtractedAndBytesAfterItsEndAreDiscarded) {
  ASSERT_TRUE(testsupport::WriteFile(served_ / "Tessarin-jre-1-archive.p2.l2", archive_));
  ASSERT_TRUE(testsupport::WriteFile(served_ / "Tessarin-jre-2-archive.p2.l2",
                                     archive_ + std::string(300000, '\x5a')));
  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(version);
    std::string dest = local_ / version;
    ChildResult r = Extract(std::string("Tessarin-jre-") + version + "-archive.p2.l2", dest, {});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    ExpectExtracted(dest);
  }
}

// The transfer breaks mid-archive: the retry continues the stream, so the archive still verifies
// and the extracted files are the packed ones, byte for byte.
TEST_F(DownloadAndExtractTest, TransferDroppedMidArchiveIsResumed) {
  ASSERT_TRUE(testsupport::WriteFile(served_ / "a.p2.l2", archive_));
  ASSERT_GT(archive_.size(), 200000u);
  for (bool honour_range : {true, false}) {
    SCOPED_TRACE(honour_range ? "Range honoured" : "Range ignored");
    Serving serving;
    serving.setup = [&](HttpServer& server) {
      server.SetHonourRange(honour_range);
      HttpFault drop;
      drop.kind = HttpFault::kDropAfterBytes;
      drop.bytes = 150001;
      server.AddFault(drop);
    };
    serving.check_requests = [](const HttpServer& server) {
      std::vector<testsupport::HttpRequest> requests = server.Requests();
      return requests.size() == 2 && requests[1].range == "bytes=150001-";
    };
    std::string dest = local_ / (honour_range ? "ranged" : "whole");
    ChildResult r = Extract("a.p2.l2", dest, serving);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    ExpectExtracted(dest);
  }
}

TEST_F(DownloadAndExtractTest, FailedDownloadIsReportedAndAnErrorPageIsRejected) {
  std::string nowhere =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) + "/a.p2.l2";
  std::string dest = local_ / "nowhere";
  ChildResult r = RunInChild([&] {
    archivePublicKey = nullptr;
    if (!Streamer_downloadAndExtract(nowhere.c_str(), dest.c_str())) _exit(kDownloadFailed);
  });
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, kDownloadFailed) << r.output;

  // A 404 page is a successful download, but it is no archive: with a key configured it is
  // rejected for want of a signature, which ends the run.
  r = Extract("missing.p2.l2", local_ / "missing", {});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1) << r.output;
  EXPECT_FALSE(testsupport::PathExists(local_ / "missing/bin"));
}

}  // namespace
