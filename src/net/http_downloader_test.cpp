#include "net/http_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/test_support.h"
#include "tail/ring_buffer.h"

namespace {

using testsupport::HttpFault;
using testsupport::HttpServer;
using testsupport::TempDir;

struct Outcome {
  int result = -1;
  std::string body;
};

// Runs one download with a consumer thread draining the buffer, as the Streamer's stages do.
Outcome Download(const std::string& url) {
  std::unique_ptr<RingBuffer> buffer(RingBuffer_create(1, 102400));
  Outcome outcome;
  std::thread consumer([&] {
    char chunk[4096];
    int32_t got;
    while ((got = RingBuffer_read(buffer.get(), chunk, sizeof chunk)) != -1) {
      outcome.body.append(chunk, static_cast<size_t>(got));
    }
  });
  outcome.result = downloadIntoBuffer(url.c_str(), buffer.get());
  consumer.join();
  return outcome;
}

std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Every test starts without proxy settings, whatever the machine has, and leaves none behind.
class HttpDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"}) {
      unsetenv(name);
    }
    SetDownloadLowSpeedLimit(1, 60);
  }
  void TearDown() override { unsetenv("http_proxy"); }

  TempDir root_{"tessarin-http"};
};

TEST(ProgressLine, FillsFortyColumnsRoundingHalvesAway) {
  struct Case {
    double fraction;
    std::string line;
  } cases[] = {
      {0.5, " 50% [" + std::string(20, '=') + std::string(20, ' ') + "]\r"},
      {1.0, "100% [" + std::string(40, '=') + "]\r"},
      {0.01, "  1% [" + std::string(40, ' ') + "]\r"},       // 0.4 of a column rounds down
      {0.0125, "  1% [=" + std::string(39, ' ') + "]\r"},     // exactly half a column rounds up
      {0.0, "  0% [" + std::string(40, ' ') + "]\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProgressLine(c.fraction), c.line) << c.fraction;
}

TEST(ProgressLine, UnknownTotalDrawsNothing) {
  testing::internal::CaptureStdout();
  progressCallback(nullptr, 0, 500, 0, 0);
  progressCallback(nullptr, 200, 100, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " 50% [" + std::string(20, '=') + std::string(20, ' ') + "]\r");
}

TEST_F(HttpDownloaderTest, NotFoundPageIsDeliveredAsTheBodyAndCountsAsSuccess) {
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  Outcome o = Download(server.url() + "missing.txt");
  EXPECT_EQ(o.result, 0);
  EXPECT_NE(o.body.find("404 Not Found"), std::string::npos) << o.body;
}

TEST_F(HttpDownloaderTest, RefusingProxyFailsTheFirstAttemptAndTheDirectRetrySucceeds) {
  std::string payload = Payload(5000);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "file.bin", payload));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort());
  setenv("http_proxy", proxy.c_str(), 1);

  testing::internal::CaptureStdout();
  Outcome o = Download(server.url() + "file.bin");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.body == payload) << o.body.size();
  EXPECT_NE(out.find("[HttpDownloader] Initial download failed. Retrying..."), std::string::npos)
      << out;
  EXPECT_EQ(server.Requests().size(), 1u);  // only the direct retry reached the server
}

// A transfer cut short is continued from the bytes the consumer already has, whether the server
// honours the Range request (206) or sends the whole body again (200, the head is skipped).
TEST_F(HttpDownloaderTest, DroppedTransferIsResumedAndTheStreamStaysIntact) {
  const std::string payload = Payload(300000);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "archive.p2.l2", payload));
  struct Case {
    bool honour_range;
    size_t drop_after;
  } cases[] = {{true, 0}, {true, 1}, {true, 150000}, {false, 1}, {false, 150000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.honour_range) + " drop " +
                 std::to_string(c.drop_after));
    HttpServer server(root_.path());
    ASSERT_TRUE(server.ok());
    server.SetHonourRange(c.honour_range);
    HttpFault fault;
    fault.kind = HttpFault::kDropAfterBytes;
    fault.bytes = c.drop_after;
    server.AddFault(fault);

    Outcome o = Download(server.url() + "archive.p2.l2");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.body.size(), payload.size());
    EXPECT_TRUE(o.body == payload);
    std::vector<testsupport::HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range,
              c.drop_after == 0 ? "" : "bytes=" + std::to_string(c.drop_after) + "-");
  }
}

// When the answer to the resumed request cannot continue the stream (here the file is gone), the
// download fails instead of appending an error page to the half-delivered body.
TEST_F(HttpDownloaderTest, ResumedRequestAnsweredWithAnErrorPageFails) {
  const std::string payload = Payload(50000);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "archive.p2.l2", payload));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  HttpFault drop;
  drop.kind = HttpFault::kDropAfterBytes;
  drop.bytes = 1000;
  server.AddFault(drop);
  HttpFault gone;
  gone.kind = HttpFault::kNotFound;
  server.AddFault(gone);

  Outcome o = Download(server.url() + "archive.p2.l2");
  EXPECT_EQ(o.result, 1);
  EXPECT_TRUE(o.body == payload.substr(0, 1000)) << o.body.size();
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpDownloaderTest, StalledTransferIsAbortedByTheLowSpeedLimitAndResumed) {
  const std::string payload = Payload(200000);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "jre.p2.l2", payload));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  HttpFault fault;
  fault.kind = HttpFault::kStallAfterBytes;
  fault.bytes = 70000;
  server.AddFault(fault);
  SetDownloadLowSpeedLimit(1, 2);

  auto start = std::chrono::steady_clock::now();
  Outcome o = Download(server.url() + "jre.p2.l2");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.body == payload) << o.body.size();
  EXPECT_LT(seconds, 30);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].range, "bytes=70000-");
}

TEST_F(HttpDownloaderTest, BothAttemptsFailingReportsFailureAndEndsTheStream) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "v.txt", "1.2.3\n"));
  {
    HttpServer server(root_.path());
    ASSERT_TRUE(server.ok());
    HttpFault garbage;
    garbage.kind = HttpFault::kGarbage;
    garbage.times = -1;
    server.AddFault(garbage);
    Outcome o = Download(server.url() + "v.txt");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
  {
    // Nobody listening: the consumer still gets the end of the stream (Download returns at all).
    Outcome o = Download("http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) +
                         "/v.txt");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.body, "");
  }
}

}  // namespace
