// The nginx test harness itself: a real nginx on 127.0.0.1 serving a folder with the static-file
// behaviour the updater relies on (validators, 304, Range), its requests read back from the log,
// and nothing of it left running afterwards. Driven with the curl program.
#include "support/nginx_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::NginxOptions;
using testsupport::NginxServer;
using testsupport::RunProcess;
using testsupport::RunResult;

// curl with the extra arguments; the response head (with -i) and body on standard output.
RunResult Curl(const std::vector<std::string>& args) {
  // With -i the status line and headers come ahead of the body in one string, which is the layout
  // Status and Header parse. The --noproxy setting keeps a proxy named in the environment from
  // taking requests meant for the local server.
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--noproxy", "*", "-i"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.drain_seconds = 0;
  options.timeout_seconds = 60;
  return RunProcess(argv, options);
}

// Finds the first line that begins with the name and a colon, in any letter case, and returns its
// value without leading blanks or the trailing carriage return. For the name "ETag" and the line
// "ETag: abc\r", index 4 is the colon and the result is "abc". A header that is absent gives "".
std::string Header(const std::string& response, const std::string& name) {
  for (const std::string& line : testsupport::SplitLines(response)) {
    // The length test keeps line[name.size()] inside the line and passes over a header with
    // nothing after its colon.
    if (line.size() > name.size() + 1 &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && line[name.size()] == ':') {
      std::string value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r')) value.pop_back();
      return value;
    }
  }
  return "";
}

int Status(const std::string& response) {
  // In "HTTP/1.1 200 OK" the code starts at index 9, and atoi stops at the blank after it, giving
  // 200. Output of 12 characters or fewer, as when curl got no answer, gives 0.
  return response.size() > 12 ? atoi(response.c_str() + 9) : 0;
}

TEST(NginxServer, ServesStaticFilesWithValidatorsConditionalAnswersAndRanges) {
  testsupport::TempDir root("tessarin-nginx-root");
  ASSERT_TRUE(testsupport::WriteFile(root / "Tessarin-App-version.txt", "7\n"));
  ASSERT_TRUE(testsupport::WriteFile(root / "data.bin", "0123456789"));
  NginxServer server(root.path());
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");

  RunResult first = Curl({"-A", "probe/1", server.url() + "Tessarin-App-version.txt"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(Status(first.out), 200);
  std::string etag = Header(first.out, "ETag");
  std::string modified = Header(first.out, "Last-Modified");
  ASSERT_FALSE(etag.empty()) << first.out;
  ASSERT_FALSE(modified.empty()) << first.out;
  EXPECT_EQ(first.out.substr(first.out.size() - 2), "7\n");

  EXPECT_EQ(
      Status(Curl({"-H", "If-None-Match: " + etag, server.url() + "Tessarin-App-version.txt"}).out),
      304);
  EXPECT_EQ(Status(Curl({"-H", "If-Modified-Since: " + modified,
                         server.url() + "Tessarin-App-version.txt"})
                       .out),
            304);
  // The range runs from offset 4 to the end of a ten-byte file: bytes 4 to 9, six in all, which
  // the log must also show as the body size.
  RunResult range = Curl({"-H", "Range: bytes=4-", server.url() + "data.bin"});
  EXPECT_EQ(Status(range.out), 206);
  EXPECT_EQ(Header(range.out, "Content-Range"), "bytes 4-9/10");
  EXPECT_EQ(range.out.substr(range.out.size() - 6), "456789");
  EXPECT_EQ(Status(Curl({server.url() + "missing.txt?x=1"}).out), 404);

  // Each curl run ends before the next begins, so the log holds the requests in the order made
  // above: plain, two conditional, range, missing.
  std::vector<testsupport::NginxRequest> requests = server.WaitForRequests(5);
  ASSERT_EQ(requests.size(), 5u) << server.ErrorLog();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/Tessarin-App-version.txt");
  EXPECT_EQ(requests[0].user_agent, "probe/1");
  EXPECT_EQ(requests[0].body_bytes, 2u);
  EXPECT_EQ(requests[1].status, 304);
  EXPECT_EQ(requests[1].if_none_match, etag);
  EXPECT_EQ(requests[2].if_modified_since, modified);
  EXPECT_EQ(requests[3].range, "bytes=4-");
  EXPECT_EQ(requests[3].body_bytes, 6u);
  EXPECT_EQ(requests[4].status, 404);
  EXPECT_EQ(requests[4].path, "/missing.txt");
  EXPECT_EQ(requests[4].query, "x=1");
}

TEST(NginxServer, StopsWithTheObjectAndTwoServersRunSideBySide) {
  testsupport::TempDir root("tessarin-nginx-root");
  ASSERT_TRUE(testsupport::WriteFile(root / "a.txt", "a"));
  // Copied out of the server because they are needed after the block has destroyed it.
  pid_t first_pid;
  std::string first_url;
  {
    NginxServer first(root.path());
    NginxServer second(root.path());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(first.port(), second.port());
    first_pid = first.pid();
    first_url = first.url();
    EXPECT_EQ(Status(Curl({second.url() + "a.txt"}).out), 200);
  }
  // Signal 0 sends nothing and just asks whether the process exists; a dead child not yet waited
  // for would still count as existing.
  EXPECT_NE(kill(first_pid, 0), 0);  // the process is gone (and reaped)
  EXPECT_NE(Curl({"--max-time", "5", first_url + "a.txt"}).exit_status, 0);
}

TEST(NginxServer, RateLimitAndExtraDirectivesApply) {
  testsupport::TempDir root("tessarin-nginx-root");
  ASSERT_TRUE(testsupport::WriteFile(root / "big.bin", std::string(64 * 1024, 'x')));
  NginxOptions options;
  // Bytes per second: 65536 bytes at 16384 a second need about four seconds.
  options.limit_rate = 16 * 1024;
  options.server_directives = "    add_header Cache-Control no-cache;\n";
  NginxServer server(root.path(), options);
  ASSERT_TRUE(server.ok()) << server.error();
  // At 16 KiB/s a 64 KiB body cannot arrive within one second.
  RunResult cut = Curl({"--max-time", "1", server.url() + "big.bin"});
  EXPECT_NE(cut.exit_status, 0);
  // The head arrives ahead of the slowed body, so the added header is there even in the transfer
  // curl broke off.
  EXPECT_EQ(Header(cut.out, "Cache-Control"), "no-cache");
}

// The seam a TLS test builds on: a certificate and key make the server speak HTTPS only.
TEST(NginxServer, ServesHttpsWithAGivenCertificate) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl program";
  testsupport::TempDir root("tessarin-nginx-root");
  ASSERT_TRUE(testsupport::WriteFile(root / "a.txt", "secret"));
  testsupport::RunOptions quiet;
  quiet.drain_seconds = 0;
  // -nodes leaves the key without a passphrase, which nothing here could type in, and the IP entry
  // in subjectAltName is what curl matches against the host in the URL.
  RunResult made =
      RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                  "-keyout", root / "key.pem", "-out", root / "cert.pem"},
                 quiet);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  NginxOptions options;
  options.tls_certificate = root / "cert.pem";
  options.tls_key = root / "key.pem";
  NginxServer server(root.path(), options);
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u);
  RunResult fetched = Curl({"--cacert", root / "cert.pem", server.url() + "a.txt"});
  EXPECT_EQ(Status(fetched.out), 200) << fetched.err;
  EXPECT_NE(Curl({"http://127.0.0.1:" + std::to_string(server.port()) + "/a.txt"}).out.find("400"),
            std::string::npos);  // plain HTTP is answered with nginx's "HTTPS port" error
}

}  // namespace
