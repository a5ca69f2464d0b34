/*
 * Checks that a download ends with exactly the signed bytes whatever an earlier run left on disk,
 * and that kept bytes are used again just when they belong to the same URL and archive. The first
 * two tests call the record parser and the planner directly; the others run whole downloads
 * against local servers and judge them by the files on disk and the requests the server saw. The
 * fixture serves one payload and derives the expected size and digest from it, so a test varies
 * what was kept, how the server behaves or who may write the folder.
 */
#include "updater/archive_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/archive_hash.h"
#include "support/http_server.h"
#include "support/nginx_server.h"
#include "support/test_support.h"
#include "trust/trust_key.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Payload(size_t size) { return testsupport::NoiseBytes(size, 88172645u); }

std::string Sha256Hex(const std::string& bytes) {
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string does not allow.
  EXPECT_GE(archive_hash::RegisterArchiveHashes(), 0);
  hash_state state;
  sha256_init(&state);
  sha256_process(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
  // A SHA-256 digest is 32 bytes, which gives the 64 hex characters a record's digest has.
  unsigned char digest[32];
  sha256_done(&state, digest);
  return EncodeHexLower(digest, sizeof digest);
}

// Sets no body cap, because DownloadArchive puts the expected size there itself.
HttpRequestOptions Request() {
  HttpRequestOptions o;
  o.require_success = true;
  o.progress = false;
  o.verbose = false;
  return o;
}

TEST(PartialRecord, ReadsBackWhatItWritesAndRefusesAnythingElse) {
  const PartialRecord record{"http://127.0.0.1:8080/Tessarin-App-2-archive.p2.l2",
                             "\"65f1a2b3-49e20\"", 302624, std::string(64, 'a')};
  PartialRecord read;
  std::string error;
  ASSERT_TRUE(ParsePartialRecord(FormatPartialRecord(record), &read, &error)) << error;
  EXPECT_EQ(read.url, record.url);
  EXPECT_EQ(read.validator, record.validator);
  EXPECT_EQ(read.size, record.size);
  EXPECT_EQ(read.sha256, record.sha256);

  const std::string good = FormatPartialRecord(record);
  const std::string sha = std::string(64, 'a');
  // In order: nothing at all, a last line without its newline, a line too many, another format
  // number, an empty URL, a carriage return in a value, a negative size, a 19-digit size,
  // upper-case hex and two lines swapped. The 19-digit size still fits an int64_t, so a check for
  // overflow alone would let it through.
  for (const std::string& bad :
       {std::string(), good.substr(0, good.size() - 1), good + "extra=1\n",
        "format=2\nurl=u\nvalidator=v\nsize=1\nsha256=" + sha + "\n",
        "format=1\nurl=\nvalidator=v\nsize=1\nsha256=" + sha + "\n",
        "format=1\nurl=u\nvalidator=v\r\nsize=1\nsha256=" + sha + "\n",
        "format=1\nurl=u\nvalidator=v\nsize=-1\nsha256=" + sha + "\n",
        "format=1\nurl=u\nvalidator=v\nsize=1234567890123456789\nsha256=" + sha + "\n",
        "format=1\nurl=u\nvalidator=v\nsize=1\nsha256=" + std::string(64, 'A') + "\n",
        "format=1\nvalidator=v\nurl=u\nsize=1\nsha256=" + sha + "\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePartialRecord(bad, &read, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(PartialRecord, OnlyTheSameReleaseFromTheSameUrlIsResumed) {
  const std::string url = "http://127.0.0.1:8080/a.p2.l2";
  const ExpectedArchive expected{1000, std::string(64, 'a')};
  const PartialRecord same{url, "\"e\"", 1000, std::string(64, 'a')};
  PartialRecord other_digest = same;
  other_digest.sha256 = std::string(64, 'b');
  PartialRecord other_size = same;
  // One byte off the signed 1000, while the 500 bytes on disk would fit either size, so the
  // refusal has to come from comparing the record with the expected archive.
  other_size.size = 999;
  PartialRecord other_url = same;
  // Differs in the port alone, so comparing just host and path would wrongly resume.
  other_url.url = "http://127.0.0.1:8081/a.p2.l2";
  // The sizes walk the edges of a signed size of 1000: 0 is fresh, 1 and 999 resume, 1000 is
  // checked as it is, 1001 is fresh again. A reason is expected where a partial existed and was
  // turned down, not for a plain first download.
  struct Case {
    const char* what;
    const PartialRecord* record;
    int64_t have;
    PartialPlan plan;
    bool says_why;
  } cases[] = {
      {"no record", nullptr, 500, PartialPlan::kFresh, false},
      {"an empty file", &same, 0, PartialPlan::kFresh, false},
      {"part of it", &same, 1, PartialPlan::kResume, false},
      {"all but a byte", &same, 999, PartialPlan::kResume, false},
      {"all of it", &same, 1000, PartialPlan::kCheckWhole, false},
      {"more than signed", &same, 1001, PartialPlan::kFresh, true},
      {"another digest", &other_digest, 500, PartialPlan::kFresh, true},
      {"another size", &other_size, 500, PartialPlan::kFresh, true},
      {"another URL", &other_url, 500, PartialPlan::kFresh, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(PlanPartial(c.record, c.have, url, expected, &why), c.plan);
    EXPECT_EQ(!why.empty(), c.says_why) << why;
  }
}

// An archive on a server, and the updater's record folder the download goes into.
class ArchiveDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::MakeDirs(server_root_));
    ASSERT_TRUE(testsupport::MakeDirs(records_));
    // Set explicitly because the umask could leave the folder writable by the group, and then no
    // partial would be kept and the resume tests would fail.
    ASSERT_EQ(chmod(records_.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(server_root_ + "/a.p2.l2", payload_));
    SetTransferLimits(TransferLimits{});
  }
  // The deadline is set by a free function, not in the request options, so one left behind would
  // cut off later tests. TearDown also runs when an assertion ended the test early.
  void TearDown() override { SetTransferDeadline(0); }

  // Leaves a partial file and its record as a broken-off earlier run would.
  void Keep(const std::string& bytes, const std::string& url, const std::string& validator,
            const std::string& sha256) {
    ASSERT_TRUE(WriteFile(path_, bytes));
    // The record always names the signed size, so a case can differ in the bytes, URL, validator
    // or digest but not in that.
    ASSERT_TRUE(WriteFile(path_ + ".record",
                          FormatPartialRecord({url, validator, expected_.size, sha256})));
  }

  ArchiveCheck Download(const std::string& url, std::string* reason) {
    HttpResponse response;
    return DownloadArchive(url, path_, Request(), expected_, &response, reason);
  }

  // The order of these members matters: each initialiser reads ones declared above it, the paths
  // from dir_ and expected_ from payload_. Moving one up would read a member not yet constructed.
  testsupport::TempDir dir_{"tessarin-archive-download"};
  const std::string server_root_ = dir_ / "server";
  const std::string records_ = dir_ / "records";
  const std::string path_ = records_ + "/archive-download-application.p2.l2";
  const std::string payload_ = Payload(300000);
  const ExpectedArchive expected_{static_cast<int64_t>(payload_.size()), Sha256Hex(payload_)};
};

// Whatever an earlier run kept, the download ends with exactly the signed archive, and asks the
// server only for what it lacks.
TEST_F(ArchiveDownloadTest, KeptPartialsAreResumedOnlyWhenTheyContinueTheSameFile) {
  testsupport::NginxServer nginx(server_root_);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::string url = nginx.url() + "a.p2.l2";
  std::string body;
  HttpResponse head;
  // Learns the validators nginx gives this file, which the cases then put into their records. It
  // counts as the first request in the server's log.
  ASSERT_TRUE(FetchIntoMemory(url.c_str(), Request(), &body, &head));
  const std::string etag = head.etag;
  // A strong ETag starts with a quote, a weak one with W/, and If-Range may not be used with a
  // weak one.
  ASSERT_EQ(etag.front(), '"');
  std::string damaged = payload_.substr(0, 100000);
  // Flips one bit inside the kept 100000 bytes. The resumed file then has the right size, and the
  // digest alone can tell it is wrong, hence a 206 for the rest followed by a 200 for the whole.
  damaged[5000] ^= 0x40;
  // Hides the function Request() for the rest of this test, so the fetch above has to come before
  // it.
  struct Request {
    int status;
    std::string range;
    std::string if_range;
    unsigned long long body_bytes;
  };
  const unsigned long long size = payload_.size();
  // What is kept, and the requests the server must then see. A third of the file leaves 300000 -
  // 100000 = 200000 bytes to send; a validator that no longer matches makes nginx ignore the range
  // and send all 300000 with a 200; a complete file needs no request.
  struct Case {
    const char* what;
    std::string kept;
    std::string validator;
    std::string sha256;
    std::vector<Request> requests;
  } cases[] = {
      {"the first third", payload_.substr(0, 100000), etag, expected_.sha256,
       {{206, "bytes=100000-", etag, size - 100000}}},
      {"the first third, by its date", payload_.substr(0, 100000), head.last_modified,
       expected_.sha256, {{206, "bytes=100000-", head.last_modified, size - 100000}}},
      {"a file that has changed since", payload_.substr(0, 100000), "\"0-0\"", expected_.sha256,
       {{200, "bytes=100000-", "\"0-0\"", size}}},
      {"another release", payload_.substr(0, 100000), etag, std::string(64, 'b'),
       {{200, "", "", size}}},
      {"more than the signed size", payload_ + "x", etag, expected_.sha256, {{200, "", "", size}}},
      {"all of it", payload_, etag, expected_.sha256, {}},
      {"damaged bytes", damaged, etag, expected_.sha256,
       {{206, "bytes=100000-", etag, size - 100000}, {200, "", "", size}}},
  };
  size_t seen = 1;  // the request that learnt the validators
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keep(c.kept, url, c.validator, c.sha256);
    std::string reason;
    EXPECT_EQ(Download(url, &reason), ArchiveCheck::kPassed) << reason;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 300000-byte strings on a
    // failure.
    EXPECT_TRUE(ReadFile(path_) == payload_);
    std::vector<testsupport::NginxRequest> requests =
        nginx.WaitForRequests(seen + c.requests.size());
    // Fatal, since the loop below indexes the log by the expected count.
    ASSERT_EQ(requests.size(), seen + c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const testsupport::NginxRequest& r = requests[seen + i];
      EXPECT_EQ(r.status, c.requests[i].status) << i;
      EXPECT_EQ(r.range, c.requests[i].range) << i;
      EXPECT_EQ(r.if_range, c.requests[i].if_range) << i;
      EXPECT_EQ(r.body_bytes, c.requests[i].body_bytes) << i;
    }
    seen = requests.size();
  }
}

// A download the run's time cuts off is kept with what it belongs to, and the next download
// fetches only the rest; an archive fetched whole leaves nothing to resume but the file itself.
TEST_F(ArchiveDownloadTest, BrokenOffDownloadIsKeptAndTheNextOneFetchesTheRest) {
  testsupport::NginxOptions slow;
  // At 102400 bytes a second the 300000-byte archive takes nearly three seconds, so the deadline
  // below falls in the middle of it.
  slow.limit_rate = 100 * 1024;
  testsupport::NginxServer nginx(server_root_, slow);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::string url = nginx.url() + "a.p2.l2";
  SetTransferDeadline(1);
  std::string reason;
  EXPECT_EQ(Download(url, &reason), ArchiveCheck::kDownload);
  // How much arrives depends on timing, so the test bounds it here and later uses the measured
  // number for the range it expects.
  const size_t kept = ReadFile(path_).size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, payload_.size());
  EXPECT_TRUE(ReadFile(path_) == payload_.substr(0, kept));
  PartialRecord record;
  std::string error;
  ASSERT_TRUE(ParsePartialRecord(ReadFile(path_ + ".record"), &record, &error)) << error;
  EXPECT_EQ(record.url, url);
  EXPECT_EQ(record.sha256, expected_.sha256);

  // Must be lifted first, or the second download would run under the same deadline.
  SetTransferDeadline(0);
  EXPECT_EQ(Download(url, &reason), ArchiveCheck::kPassed) << reason;
  EXPECT_TRUE(ReadFile(path_) == payload_);
  std::vector<testsupport::NginxRequest> requests = nginx.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
  // With 100000 bytes kept, for example, the range is "bytes=100000-" and the body 200000 bytes.
  EXPECT_EQ(requests[1].body_bytes, payload_.size() - kept);
  DiscardArchiveDownload(path_);
  EXPECT_FALSE(PathExists(path_));
  EXPECT_FALSE(PathExists(path_ + ".record"));
}

// Nothing is kept where others may write, and nothing planted under the names is trusted or
// written through.
TEST_F(ArchiveDownloadTest, PartialsThatAreNotPlainlyOursAreNeitherKeptNorResumed) {
  testsupport::NginxServer nginx(server_root_);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::string url = nginx.url() + "a.p2.l2";
  // In the same temporary folder as the records, because a hard link cannot cross file systems.
  const std::string outside = dir_ / "outside";
  const std::string head = payload_.substr(0, 1000);
  // URL, size and digest all match the download, so what rules out resuming is how the file or
  // record was planted, not what the record says.
  const std::string record = FormatPartialRecord({url, "\"x\"", expected_.size, expected_.sha256});
  const std::string record_path = path_ + ".record";
  const std::string planted_record = dir_ / "planted-record";
  ASSERT_TRUE(WriteFile(planted_record, record));
  struct Case {
    const char* what;
    std::function<int()> plant;  // 0 when planted
  } cases[] = {
      {"a link to another file", [&] { return symlink(outside.c_str(), path_.c_str()); }},
      {"a second name of another file", [&] { return link(outside.c_str(), path_.c_str()); }},
      {"a record that is a link",
       [&] {
         // symlink fails on an existing name, and the loop has already written a plain record
         // there.
         unlink(record_path.c_str());
         return WriteFile(path_, head) ? symlink(planted_record.c_str(), record_path.c_str())
                                       : -1;
       }},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(outside, head));
    // Clears the previous case's archive, since link and symlink will not replace it.
    DiscardArchiveDownload(path_);
    ASSERT_TRUE(WriteFile(record_path, record));
    ASSERT_EQ(c.plant(), 0);
    std::string reason;
    EXPECT_EQ(Download(url, &reason), ArchiveCheck::kPassed) << reason;
    EXPECT_TRUE(ReadFile(path_) == payload_);
    // Writing through either kind of link would have changed these 1000 bytes.
    EXPECT_EQ(ReadFile(outside), head);
    std::vector<testsupport::NginxRequest> requests = nginx.WaitForRequests(seen + 1);
    ASSERT_EQ(requests.size(), seen + 1);
    // The planted bytes are a true beginning of the archive, so resuming them would also end in
    // the right file; the missing range is what shows they were not used.
    EXPECT_EQ(requests.back().range, "");
    seen = requests.size();
  }

  // A folder others may write keeps nothing of a download that broke off.
  ASSERT_EQ(chmod(records_.c_str(), 0777), 0);
  // Removes the whole archive the last case left, so that what is found afterwards comes from the
  // broken-off download.
  DiscardArchiveDownload(path_);
  testsupport::HttpServer dropping(server_root_);
  ASSERT_TRUE(dropping.ok());
  testsupport::HttpFault drop;
  drop.kind = testsupport::HttpFault::kDropAfterBytes;
  // Some bytes do arrive, so there is something that could have been kept.
  drop.bytes = 1000;
  drop.times = -1;
  dropping.AddFault(drop);
  std::string reason;
  EXPECT_EQ(Download(dropping.url() + "a.p2.l2", &reason), ArchiveCheck::kDownload);
  EXPECT_FALSE(PathExists(path_));
  EXPECT_FALSE(PathExists(path_ + ".record"));
}

// A server whose answer to the ranged request does not continue the kept bytes exactly (here a
// 206 from an earlier byte than asked) costs the kept bytes, not the update.
TEST_F(ArchiveDownloadTest, RangeAnswerFromAnotherByteIsFetchedWhole) {
  testsupport::HttpServer server(server_root_);
  ASSERT_TRUE(server.ok());
  testsupport::HttpFault shifted;
  shifted.kind = testsupport::HttpFault::kShiftedRange;
  // The answer starts at byte 99990 instead of 100000; appended as it came, it would repeat ten
  // bytes.
  shifted.bytes = 10;
  server.AddFault(shifted);
  const std::string url = server.url() + "a.p2.l2";
  // The kept bytes are good, so the server's answer is the sole cause of the second request.
  Keep(payload_.substr(0, 100000), url, "Tue, 16 Dec 2025 00:00:00 GMT", expected_.sha256);
  std::string reason;
  EXPECT_EQ(Download(url, &reason), ArchiveCheck::kPassed) << reason;
  EXPECT_TRUE(ReadFile(path_) == payload_);
  std::vector<testsupport::HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=100000-");
  EXPECT_EQ(requests[0].if_range, "Tue, 16 Dec 2025 00:00:00 GMT");
  // The retry asks for the whole file, the kept bytes having been given up.
  EXPECT_EQ(requests[1].range, "");
}

}  // namespace
