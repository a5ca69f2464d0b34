/*
 * Checks how version files and archives are named, fetched and read, using temporary folders and a
 * local HTTP server in place of an update server. The fetching tests go from a served file through
 * the probe or FetchVersionFile to a local file, then look at that file, the logged lines or the
 * error. Log output is read by capturing stdout. Two pieces of process-wide state matter:
 * http_proxy, which is unset before local fetches, and the transfer limits, which one test
 * shortens and then puts back.
 */
#include "net/remote_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/http_downloader.h"
#include "support/archive_fixtures.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/test_support.h"

namespace {

using testsupport::HttpServer;
using testsupport::TempDir;

TEST(RemoteFiles, SentinelIsRecognisedByItsFirstEighteenCharacters) {
  const std::string sentinel = kSentinelUpdateUrl;
  // The compared length equals the whole sentinel, closing slash included. Shortening the URL
  // below 18 characters would stop the header's static_assert from compiling.
  EXPECT_EQ(sentinel.size(), 18u);
  EXPECT_TRUE(isSentinelUpdateUrl(kSentinelUpdateUrl));
  EXPECT_TRUE(isSentinelUpdateUrl((sentinel + "anything/").c_str()));
  EXPECT_FALSE(isSentinelUpdateUrl(nullptr));
  EXPECT_FALSE(isSentinelUpdateUrl(""));
  // Without the slash, strncmp meets the terminating NUL at the 18th character and reports a
  // difference.
  EXPECT_FALSE(isSentinelUpdateUrl(sentinel.substr(0, 17).c_str()));
  EXPECT_FALSE(isSentinelUpdateUrl("http://updates.example.com/app/"));
}

TEST(RemoteFiles, StampsAreDecimalAndAMillisecondApartDiffer) {
  std::string first = makeTimeStamp();
  // The stamp counts whole milliseconds, so two calls in a row may give the same text; sleeping 2
  // ms makes sure the count has moved on.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string second = makeTimeStamp();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(RemoteFiles, RequestUrlsAndTheLocalNameAreBuiltByConcatenation) {
  char url[kUrlBufferSize];
  ASSERT_TRUE(VersionFileUrl(url, sizeof url, "http://h/u/", "jre17", "42"));
  EXPECT_STREQ(url, "http://h/u/Tessarin-jre17-version.txt?time=42");
  ASSERT_TRUE(ArchiveUrl(url, sizeof url, "http://h/u/", "jre17", "1.8.0_51"));
  EXPECT_STREQ(url, "http://h/u/Tessarin-jre17-1.8.0_51-archive.p2.l2");

  // The base alone is 9 + 5000 + 1 = 5010 characters, so the very first part is already too long
  // for the buffer.
  std::string long_base = "http://h/" + std::string(kUrlBufferSize, 'a') + "/";
  EXPECT_FALSE(ArchiveUrl(url, sizeof url, long_base.c_str(), "jre17", "1"));
  // A refusal empties the buffer, so a caller that overlooks the result cannot request a cut-off
  // URL.
  EXPECT_STREQ(url, "");

  char path[kPathBufferSize];
  ASSERT_TRUE(VersionFileLocalPath(path, sizeof path, "/opt/App/gu", "jre17"));
  EXPECT_STREQ(path, "/opt/App/gu/Tessarin-jre17-version.txt");
  // The slash is refused before any joining, since the ".." parts would otherwise lead out of the
  // folder.
  EXPECT_FALSE(VersionFileLocalPath(path, sizeof path, "/opt/App/gu", "x/../../../etc/evil"));
}

TEST(RemoteFiles, VersionProbeFetchesTheStampedVersionFileIntoTheFolder) {
  TempDir served("tessarin-served");
  TempDir gu("tessarin-gu");
  ASSERT_TRUE(testsupport::WriteFile(served / "Tessarin-jre17-version.txt", "17.0.2\n"));
  HttpServer server(served.path());
  ASSERT_TRUE(server.ok());
  // A proxy named in the environment must not come between the fetch and the local server.
  unsetenv("http_proxy");

  fetchVersionProbe(gu.path().c_str(), server.url().c_str(), "jre17");
  EXPECT_EQ(testsupport::ReadFile(gu / "Tessarin-jre17-version.txt"), "17.0.2\n");
  // A missing version file still leaves the local file behind, holding the error page.
  fetchVersionProbe(gu.path().c_str(), server.url().c_str(), "other");
  EXPECT_NE(testsupport::ReadFile(gu / "Tessarin-other-version.txt").find("404"), std::string::npos);

  std::vector<testsupport::HttpRequest> requests = server.Requests();
  // One request for each probe: the 404 answer is taken as a body and not asked for again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/Tessarin-jre17-version.txt");
  EXPECT_EQ(requests[0].query.rfind("time=", 0), 0u) << requests[0].query;
  // The search starts at 5, the length of "time=", so the rest of the query must be digits.
  EXPECT_EQ(requests[0].query.find_first_not_of("0123456789", 5), std::string::npos);
}

// A version file's size is not signed: a body past 64 KiB is refused, at its head when declared,
// and a server that stalls is left at the request's bounds. What was there before stays, nothing
// partial is written (only the file itself, never a temporary one beside it), and the reason is
// logged. Exactly 64 KiB still counts as a version file.
TEST(RemoteFiles, VersionFilesAreCappedAndBoundedAndWrittenWholeOrNotAtAll) {
  TempDir served("tessarin-served");
  TempDir gu("tessarin-gu");
  ASSERT_TRUE(testsupport::WriteFile(served / "Tessarin-jre-version.txt", "17\n"));
  ASSERT_TRUE(testsupport::WriteFile(served / "Tessarin-full-version.txt",
                                     std::string(kMaxVersionFileBytes, '7')));
  ASSERT_TRUE(testsupport::WriteFile(served / "Tessarin-over-version.txt",
                                     std::string(kMaxVersionFileBytes + 1, '7')));
  unsetenv("http_proxy");
  // One-second bounds let the silent and dripping rows end quickly instead of running towards the
  // 120 seconds a version request may take.
  TransferLimits limits;
  limits.answer_seconds = 1;
  limits.window_seconds = 1;
  SetTransferLimits(limits);
  using testsupport::HttpFault;
  struct Case {
    const char* name;
    const char* component;
    HttpFault::Kind fault;
    // What this means depends on the fault: the declared length for kLyingLength, the bytes sent
    // per second for kDrip. Rows that need no number hold 0.
    size_t bytes;
    bool written;
    std::string failure;
  } cases[] = {
      {"a version file of exactly 64 KiB", "full", HttpFault::kNone, 0, true, ""},
      {"a byte more", "over", HttpFault::kNone, 0, false,
       "the server declares 65537 bytes, more than the 65536 allowed"},
      {"a body without end", "jre", HttpFault::kEndless, 0, false,
       "the body is larger than 65536 bytes"},
      {"a declared 1.5 GB", "jre", HttpFault::kLyingLength, 1500000000, false,
       "the server declares 1500000000 bytes, more than the 65536 allowed"},
      {"a drip of 2 bytes a second", "jre", HttpFault::kDrip, 2, false,
       "the server has stalled: fewer than 1024 bytes came in 1 s"},
      {"no answer", "jre", HttpFault::kSilent, 0, false, "no answer from the server within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps one row's fault from reaching the next.
    HttpServer server(served.path());
    ASSERT_TRUE(server.ok());
    HttpFault fault;
    fault.kind = c.fault;
    fault.bytes = c.bytes;
    fault.times = -1;
    server.AddFault(fault);
    const std::string local = gu / ("Tessarin-" + std::string(c.component) + "-version.txt");
    // Known old content tells a file left alone from one that was emptied, cut short or removed.
    ASSERT_TRUE(testsupport::WriteFile(local, "what was there"));
    testing::internal::CaptureStdout();
    fetchVersionProbe(gu.path().c_str(), server.url().c_str(), c.component);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.written) {
      EXPECT_EQ(testsupport::ReadFile(local),
                testsupport::ReadFile(served / ("Tessarin-" + std::string(c.component) +
                                                "-version.txt")));
    } else {
      EXPECT_EQ(testsupport::ReadFile(local), "what was there");
      EXPECT_NE(out.find("[Extractor] Version probe failed: " + c.failure + "\n"),
                std::string::npos)
          << out;
    }
    // Checked after successes too, where the temporary file must have been renamed into place.
    EXPECT_EQ(testsupport::ListTree(gu.path()).find(".tmp"), std::string::npos)
        << testsupport::ListTree(gu.path());
  }
  // The limits outlast this test, so later fetches in the same process would otherwise run with
  // one-second bounds.
  SetTransferLimits(TransferLimits{});
}

// A version file that cannot be written says so with the errno, apart from a failed transfer.
TEST(RemoteFiles, VersionFileThatCannotBeWrittenGivesItsError) {
  TempDir served("tessarin-served");
  TempDir local("tessarin-local");
  ASSERT_TRUE(testsupport::WriteFile(served / "Tessarin-jre-version.txt", "17\n"));
  HttpServer server(served.path());
  ASSERT_TRUE(server.ok());
  unsetenv("http_proxy");
  std::string failure;
  // Neither outcome gives -1, so a value that was never set would show.
  int write_error = -1;
  const std::string url = server.url() + "Tessarin-jre-version.txt";
  // Here the transfer succeeds and the write fails, because the folder for the new file does not
  // exist.
  EXPECT_FALSE(FetchVersionFile(url.c_str(), (local / "no/such/folder/v.txt").c_str(), &failure,
                                &write_error));
  EXPECT_EQ(write_error, ENOENT) << failure;
  EXPECT_FALSE(FetchVersionFile(
      ("http://127.0.0.1:" + std::to_string(testsupport::ClosedLocalPort()) + "/v.txt").c_str(),
      (local / "v.txt").c_str(), &failure, &write_error));
  // The variable still held ENOENT from the call above. FetchVersionFile clears it on entry, and a
  // refused connection returns before anything is written, so 0 marks a failed transfer.
  EXPECT_EQ(write_error, 0);
  EXPECT_FALSE(failure.empty());
  EXPECT_FALSE(testsupport::PathExists(local / "v.txt"));
}

// The sentinel is recognised before a URL or path is built, so the probe returns without a request
// and leaves no file.
TEST(RemoteFiles, VersionProbeSkipsTheSentinel) {
  TempDir gu("tessarin-gu");
  testing::internal::CaptureStdout();
  fetchVersionProbe(gu.path().c_str(), kSentinelUpdateUrl, "jre17");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Extractor] Invalid Update URL. Skipping...\n"), std::string::npos) << out;
  EXPECT_FALSE(testsupport::PathExists(gu / "Tessarin-jre17-version.txt"));
}

// The ending character is tested before it is added, so 50 sevens and a line feed still count as
// 50. A 51st seven makes the size exceed the limit and ends the reading.
TEST(RemoteFiles, VersionFileIsReadUpToTheFirstBlankAndAtMostFiftyCharacters) {
  TempDir dir("tessarin-version");
  struct Case {
    std::string content;
    bool usable;
    std::string version;
  } cases[] = {
      {"1.8.0_51\n", true, "1.8.0_51"},
      {"1.8.0_51", true, "1.8.0_51"},
      {"17.0.2 trailing words", true, "17.0.2"},
      {"21\r\n", true, "21"},
      {"a\tb\n", true, "a\tb"},  // a tab is part of the version
      {"\n1.8", true, ""},
      {"", true, ""},
      {std::string(50, '7'), true, std::string(50, '7')},
      {std::string(50, '7') + "\n", true, std::string(50, '7')},
      {std::string(51, '7'), false, ""},
      {"../../../tmp/x\n", false, ""},  // would lead the versioned folder out of the master folder
      {std::string("1.8\0x", 5), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(testsupport::WriteFile(dir / "v.txt", c.content));
    std::string version;
    EXPECT_EQ(ReadJreVersionFile((dir / "v.txt").c_str(), &version), c.usable);
    // After a refusal the string may still hold what was read, such as the 51 sevens or
    // "../../../tmp/x", so its content is not part of the contract.
    if (c.usable) {
      EXPECT_EQ(version, c.version);
    }
  }
}

TEST(RemoteFiles, VersionFileLogLines) {
  TempDir dir("tessarin-version");
  ASSERT_TRUE(testsupport::WriteFile(dir / "v.txt", "1.8.0_51\n"));
  std::string version;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadJreVersionFile((dir / "v.txt").c_str(), &version));
  // The string still holds 1.8.0_51 from the first call. A missing file counts as success with an
  // empty version, so the reader has to clear it.
  EXPECT_TRUE(ReadJreVersionFile((dir / "missing.txt").c_str(), &version));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(version, "");
  // The first line feed is the file's own, echoed before it is recognised as the end; the second
  // opens the notice that follows.
  EXPECT_NE(out.find("[JREDownload] Extracting version: 1.8.0_51\n\n"
                     "[JREDownload] Spaces in version file, assuming EOF\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[JREDownload] JRE Version is 1.8.0_51\n"), std::string::npos);
  // The bracketed number is errno, here 2 for ENOENT.
  EXPECT_NE(out.find("[JREDownload] ************************** Unable to open version file! [2]\n"),
            std::string::npos);
  EXPECT_NE(out.find("[JREDownload] JRE Version is \n"), std::string::npos);
}

// These rules are stricter than the launcher's: an empty version, a tab or a "-" is refused here.
// ".. 7" is cut at the blank and leaves "..", which is refused, while "..." is an ordinary folder
// name. The start of an error page fails at its "<".
TEST(RemoteFiles, UpdaterVersionsAreFolderNameSafe) {
  struct Case {
    std::string content;
    bool ok;
    std::string version;
  } cases[] = {
      {"42\n", true, "42"},
      {"42", true, "42"},
      {"1.8.0_51 built today\n", true, "1.8.0_51"},
      {"7\r\n", true, "7"},
      {std::string(50, '9'), true, std::string(50, '9')},
      {std::string(51, '9'), false, ""},
      {"\n42\n", false, ""},
      {"", false, ""},
      {"4-2\n", false, ""},
      {"../42\n", false, ""},
      {".\n", false, ""},
      {".. 7\n", false, ""},
      {"...\n", true, "..."},
      {"42\t\n", false, ""},
      {std::string("4\0" "2", 3), false, ""},
      {"<html><body><h1>404", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Both are new for each row because ParseRemoteVersion clears the version but not the error;
    // an old reason would make a later success look like a refusal.
    std::string version, error;
    EXPECT_EQ(ParseRemoteVersion(c.content, &version, &error), c.ok) << error;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(error.empty(), c.ok);
  }
}

TEST(RemoteFiles, UrlPathPartsAreEscaped) {
  EXPECT_EQ(EscapeUrlPathPart("Hello Demo"), "Hello%20Demo");
  EXPECT_EQ(EscapeUrlPathPart("a-b.c_d~e"), "a-b.c_d~e");
  // The slash is escaped as well, so the text stays a single part of the path, and "%" becomes %25
  // so that it cannot be read as the start of an escape.
  EXPECT_EQ(EscapeUrlPathPart("a/b?c#d%"), "a%2Fb%3Fc%23d%25");
  // Escaping works on bytes, not characters: the two UTF-8 bytes of one letter give two escapes.
  // 0xc3 splits into 12 and 3, hence "C3"; reading bytes as unsigned keeps those table indexes
  // from going negative.
  EXPECT_EQ(EscapeUrlPathPart("\xc3\xa9"), "%C3%A9");
}

}  // namespace
