#include "net/http_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/http_server.h"
#include "support/nginx_server.h"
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

std::string Payload(size_t size) { return testsupport::NoiseBytes(size); }

// Every test starts without proxy settings, whatever the machine has, and leaves none behind.
class HttpDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"}) {
      unsetenv(name);
    }
    SetTransferLimits(TransferLimits{});
  }
  void TearDown() override {
    unsetenv("http_proxy");
    SetTransferLimits(TransferLimits{});
  }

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

TEST_F(HttpDownloaderTest, StalledTransferIsAbortedByItsWindowAndResumed) {
  const std::string payload = Payload(200000);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "jre.p2.l2", payload));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  HttpFault fault;
  fault.kind = HttpFault::kStallAfterBytes;
  fault.bytes = 70000;
  server.AddFault(fault);
  TransferLimits limits;
  limits.window_seconds = 2;
  SetTransferLimits(limits);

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

// The updater's requests against nginx: validators come back, a conditional request for an
// unchanged file costs a 304 without a body, a changed file is delivered with its new validators.
TEST_F(HttpDownloaderTest, ConditionalRequestsToNginxCostA304UntilTheFileChanges) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "Tessarin-App-version.txt", "5\n"));
  testsupport::NginxServer server(root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string url = server.url() + "Tessarin-App-version.txt";
  HttpRequestOptions options;
  options.require_success = true;
  options.progress = false;
  options.verbose = false;
  options.user_agent = "tessarin-updater";

  std::string body;
  HttpResponse first;
  ASSERT_TRUE(FetchIntoMemory(url.c_str(), options, &body, &first)) << first.failure;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(body, "5\n");
  ASSERT_FALSE(first.etag.empty());
  ASSERT_FALSE(first.last_modified.empty());

  struct Case {
    const char* name;
    std::string if_none_match;
    std::string if_modified_since;
  } cases[] = {{"etag", first.etag, ""}, {"date", "", first.last_modified},
               {"both", first.etag, first.last_modified}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestOptions conditional = options;
    conditional.if_none_match = c.if_none_match;
    conditional.if_modified_since = c.if_modified_since;
    HttpResponse again;
    EXPECT_TRUE(FetchIntoMemory(url.c_str(), conditional, &body, &again)) << again.failure;
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.not_modified());
    EXPECT_EQ(body, "");
  }

  // A new version, one second later so that the date changes as well.
  sleep(1);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "Tessarin-App-version.txt", "6\n"));
  HttpRequestOptions conditional = options;
  conditional.if_none_match = first.etag;
  conditional.if_modified_since = first.last_modified;
  HttpResponse changed;
  ASSERT_TRUE(FetchIntoMemory(url.c_str(), conditional, &body, &changed)) << changed.failure;
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(body, "6\n");
  EXPECT_NE(changed.etag, first.etag);

  std::vector<testsupport::NginxRequest> requests = server.WaitForRequests(5);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].if_none_match, "");
  EXPECT_EQ(requests[1].if_none_match, first.etag);
  EXPECT_EQ(requests[2].if_modified_since, first.last_modified);
  EXPECT_EQ(requests[4].status, 200);
  for (const auto& r : requests) {
    EXPECT_EQ(r.query, "");  // nothing that would defeat a cache
    EXPECT_EQ(r.user_agent, "tessarin-updater");
  }
}

// With require_success an error status fails the request at once: no body is delivered, nothing
// is retried, and the reason names the status. The launcher's own downloads are unchanged (a 404
// page is their body).
TEST_F(HttpDownloaderTest, ErrorStatusesFailStrictRequestsWithoutRetryOrBody) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "v.txt", "5\n"));
  testsupport::NginxOptions nginx;
  nginx.server_directives =
      "    location = /moved.txt { return 302 /v.txt; }\n"
      "    location = /broken.txt { return 503; }\n";
  testsupport::NginxServer server(root_.path(), nginx);
  ASSERT_TRUE(server.ok()) << server.error();
  HttpRequestOptions options;
  options.require_success = true;
  options.progress = false;
  options.attempts = 4;
  struct Case {
    const char* path;
    bool follow;
    bool ok;
    long status;
    std::string body;
    size_t requests;
  } cases[] = {
      {"missing.txt", false, false, 404, "", 1},
      {"broken.txt", false, false, 503, "", 1},
      {"moved.txt", false, false, 302, "", 1},
      {"moved.txt", true, true, 200, "5\n", 2},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    options.follow_redirects = c.follow;
    std::string body;
    HttpResponse response;
    EXPECT_EQ(FetchIntoMemory((server.url() + c.path).c_str(), options, &body, &response), c.ok);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body, c.body);
    if (!c.ok) {
      EXPECT_EQ(response.failure, "the server answered " + std::to_string(c.status));
    }
    EXPECT_EQ(server.WaitForRequests(seen + c.requests).size() - seen, c.requests);
    seen = server.Requests().size();
  }
}

TEST_F(HttpDownloaderTest, BodyBeyondTheCapFailsWithoutRetry) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "endless.txt", Payload(100000)));
  testsupport::NginxServer server(root_.path());
  ASSERT_TRUE(server.ok()) << server.error();
  HttpRequestOptions options;
  options.require_success = true;
  options.progress = false;
  options.max_body_bytes = 4096;
  std::string body;
  HttpResponse response;
  EXPECT_FALSE(
      FetchIntoMemory((server.url() + "endless.txt").c_str(), options, &body, &response));
  // nginx declares the length: the body is refused at its head, before a byte of it arrives.
  EXPECT_EQ(response.failure, "the server declares 100000 bytes, more than the 4096 allowed");
  EXPECT_TRUE(response.body_too_large);
  EXPECT_EQ(body, "");
  EXPECT_EQ(server.WaitForRequests(1).size(), 1u);
}

// More attempts than the launcher's two: each one resumes after what the consumer already has,
// and the last reason is kept when all of them fail.
TEST_F(HttpDownloaderTest, StrictDownloadResumesOverSeveralDroppedAttempts) {
  const std::string payload = Payload(300000);
  ASSERT_TRUE(testsupport::WriteFile(root_ / "archive.p2.l2", payload));
  for (int drops : {3, 4}) {
    SCOPED_TRACE(std::to_string(drops) + " drops");
    HttpServer server(root_.path());
    ASSERT_TRUE(server.ok());
    HttpFault fault;
    fault.kind = HttpFault::kDropAfterBytes;
    fault.bytes = 50000;
    fault.times = drops;
    server.AddFault(fault);
    HttpRequestOptions options;
    options.require_success = true;
    options.progress = false;
    options.attempts = 4;
    std::unique_ptr<RingBuffer> buffer(RingBuffer_create(1, 102400));
    std::string body;
    std::thread consumer([&] {
      char chunk[4096];
      int32_t got;
      while ((got = RingBuffer_read(buffer.get(), chunk, sizeof chunk)) != -1) {
        body.append(chunk, static_cast<size_t>(got));
      }
    });
    HttpResponse response;
    int result = DownloadIntoBufferWith((server.url() + "archive.p2.l2").c_str(), buffer.get(),
                                        options, &response);
    consumer.join();
    std::vector<testsupport::HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].range, "bytes=150000-");
    if (drops == 3) {
      EXPECT_EQ(result, 0) << response.failure;
      EXPECT_TRUE(body == payload) << body.size();
      EXPECT_EQ(response.failure, "");
      EXPECT_EQ(response.status, 206);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(body.size(), 200000u);
      EXPECT_NE(response.failure, "");
    }
    EXPECT_EQ(response.body_bytes, body.size());
  }
}

}  // namespace

// --- Bounds: every request ends, whatever the server does. ---
namespace {

// Hostile servers against the bounds (shortened to seconds): each request ends with a reason that
// names the bound it passed, delivers no more than its cap, and is retried only where a retry
// may help (a silent or stalled server, not a body past the cap or a deadline).
TEST_F(HttpDownloaderTest, HostileServersEndAtTheirBoundWithTheReason) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "file.bin", Payload(50000)));
  TransferLimits limits;
  limits.answer_seconds = 1;
  limits.window_seconds = 2;
  limits.window_bytes = 1024;
  SetTransferLimits(limits);
  struct Case {
    const char* name;
    HttpFault::Kind kind;
    size_t bytes;
    uint64_t cap;
    long total_seconds;
    std::string failure;  // the reason, or its start
    TransferBound bound;
    bool too_large;
    size_t requests;
  } cases[] = {
      {"never answers", HttpFault::kSilent, 0, 0, 0, "no answer from the server within 1 s",
       TransferBound::kNoAnswer, false, 2},
      {"drips 2 bytes a second", HttpFault::kDrip, 2, 0, 0,
       "the server has stalled: fewer than 1024 bytes came in 2 s", TransferBound::kStalled, false,
       2},
      {"sends without end", HttpFault::kEndless, 0, 65536, 0,
       "the body is larger than 65536 bytes", TransferBound::kNone, true, 1},
      {"declares 1.5 GB", HttpFault::kLyingLength, 1500000000, 65536, 0,
       "the server declares 1500000000 bytes, more than the 65536 allowed", TransferBound::kNone,
       true, 1},
      {"drips just fast enough for too long", HttpFault::kDrip, 2000, 0, 3,
       "the request took longer than the 3 s it may take", TransferBound::kRequestTime, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(root_.path());
    ASSERT_TRUE(server.ok());
    HttpFault fault;
    fault.kind = c.kind;
    fault.bytes = c.bytes;
    fault.times = -1;
    server.AddFault(fault);
    HttpRequestOptions options;
    options.progress = false;
    options.max_body_bytes = c.cap;
    options.total_seconds = c.total_seconds;
    int failures_told = 0;
    options.on_failure = [&](const HttpResponse& r) {
      ++failures_told;
      EXPECT_EQ(r.failure, c.failure);
    };
    std::string body;
    HttpResponse response;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchIntoMemory((server.url() + "file.bin").c_str(), options, &body, &response));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(response.failure, c.failure);
    EXPECT_EQ(response.bound, c.bound);
    EXPECT_EQ(response.body_too_large, c.too_large);
    EXPECT_EQ(failures_told, 1);
    if (c.cap > 0) {
      EXPECT_LE(body.size(), c.cap);
    }
    if (c.kind == HttpFault::kLyingLength) {
      EXPECT_EQ(body, "");  // refused at its head
    }
    EXPECT_EQ(server.Requests().size(), c.requests);
    EXPECT_LT(seconds, 30);  // a watchdog, far above every bound here
  }
}

// The program's own deadline (the native updater's bound on its run) ends a transfer that keeps
// every per-request bound, and every request made after it fails at once without a connection.
TEST_F(HttpDownloaderTest, TheProgramsDeadlineEndsRunningAndLaterRequests) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "file.bin", Payload(50000)));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  HttpFault drip;
  drip.kind = HttpFault::kDrip;
  drip.bytes = 2000;
  server.AddFault(drip);
  HttpRequestOptions options;
  options.progress = false;
  options.attempts = 5;
  std::string body;
  HttpResponse response;
  SetTransferDeadline(2);
  EXPECT_FALSE(FetchIntoMemory((server.url() + "file.bin").c_str(), options, &body, &response));
  EXPECT_EQ(response.bound, TransferBound::kRunTime);
  EXPECT_EQ(response.failure, "the time this program allows for its transfers has run out");
  EXPECT_TRUE(TransferDeadlinePassed());
  EXPECT_FALSE(FetchIntoMemory((server.url() + "file.bin").c_str(), options, &body, &response));
  EXPECT_EQ(response.bound, TransferBound::kRunTime);
  EXPECT_EQ(server.Requests().size(), 1u);
  SetTransferDeadline(0);
  EXPECT_FALSE(TransferDeadlinePassed());
  EXPECT_TRUE(FetchIntoMemory((server.url() + "file.bin").c_str(), options, &body, &response))
      << response.failure;
  EXPECT_EQ(body.size(), 50000u);
}

// The caller sees the declared length before any body byte and may refuse it (no room for it):
// nothing is delivered, the first answer counts as refused, and nothing is retried.
TEST_F(HttpDownloaderTest, DeclaredLengthMayBeRefusedBeforeTheBody) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "file.bin", Payload(50000)));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  HttpRequestOptions options;
  options.progress = false;
  uint64_t offered = 0;
  options.accept_length = [&](uint64_t length, std::string* why) {
    offered = length;
    *why = "no room for " + std::to_string(length) + " bytes";
    return false;
  };
  int answers = 0;
  bool accepted = true;
  options.on_first_answer = [&](bool a) {
    ++answers;
    accepted = a;
  };
  std::unique_ptr<RingBuffer> buffer(RingBuffer_create(1, 102400));
  HttpResponse response;
  EXPECT_EQ(DownloadIntoBufferWith((server.url() + "file.bin").c_str(), buffer.get(), options,
                                   &response),
            1);
  char byte;
  EXPECT_EQ(RingBuffer_read(buffer.get(), &byte, 1), -1);  // ended, empty
  EXPECT_EQ(offered, 50000u);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(response.length_refused);
  EXPECT_EQ(response.failure, "no room for 50000 bytes");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A consumer that closes its buffer (it has what it needs, or its disk is full) ends the
// transfer at once, even of a body without end; that is no failure of the download.
TEST_F(HttpDownloaderTest, ConsumerThatStopsReadingEndsTheTransfer) {
  ASSERT_TRUE(testsupport::WriteFile(root_ / "file.bin", Payload(1000)));
  HttpServer server(root_.path());
  ASSERT_TRUE(server.ok());
  HttpFault endless;
  endless.kind = HttpFault::kEndless;
  endless.times = -1;
  server.AddFault(endless);
  std::unique_ptr<RingBuffer> buffer(RingBuffer_create(1, 102400));
  size_t read = 0;
  std::thread consumer([&] {
    char chunk[4096];
    int32_t got;
    while (read < 300000 && (got = RingBuffer_read(buffer.get(), chunk, sizeof chunk)) != -1) {
      read += static_cast<size_t>(got);
    }
    RingBuffer_close(buffer.get());
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(downloadIntoBuffer((server.url() + "file.bin").c_str(), buffer.get()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  consumer.join();
  EXPECT_GE(read, 300000u);
  EXPECT_NE(out.find("[HttpDownloader] The reader has stopped; transfer ended"), std::string::npos)
      << out;
  EXPECT_EQ(server.Requests().size(), 1u);  // not retried
}

// Whole-program tests shorten every time bound through the environment; it never lengthens one,
// and anything but a plain number of seconds is ignored.
TEST(TransferLimitsFromEnvironment, OnlyShorten) {
  const TransferLimits defaults;
  struct Case {
    const char* value;
    long connect, answer, window;
  } cases[] = {
      {"2", 2, 2, 2},
      {"15", 15, 15, defaults.window_seconds},
      {"100000", defaults.connect_seconds, defaults.answer_seconds, defaults.window_seconds},
      {"0", defaults.connect_seconds, defaults.answer_seconds, defaults.window_seconds},
      {"-3", defaults.connect_seconds, defaults.answer_seconds, defaults.window_seconds},
      {"2s", defaults.connect_seconds, defaults.answer_seconds, defaults.window_seconds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv(kTransferSecondsVariable, c.value, 1);
    TransferLimits limits = CurrentTransferLimits();
    EXPECT_EQ(limits.connect_seconds, c.connect);
    EXPECT_EQ(limits.answer_seconds, c.answer);
    EXPECT_EQ(limits.window_seconds, c.window);
    EXPECT_EQ(limits.window_bytes, defaults.window_bytes);
  }
  unsetenv(kTransferSecondsVariable);
}

}  // namespace
