// HttpDownloader: fetches one URL with libcurl on a transfer thread of its own and pushes the body
// into a RingBuffer as it arrives, with a text progress bar and the splash progress. One launcher
// download at a time in the whole process (the success flag is process-wide); the Downloader stage
// thread calls downloadIntoBuffer, libcurl calls the callbacks on the transfer thread. The
// updater's requests (status codes, conditional requests, validators, a cap on the body) go
// through DownloadIntoBufferWith and FetchIntoMemory, which share the transfer machinery but not
// the flag; each call owns its own state, so those may run on any thread. Every request is bounded
// in time (transfer_watch.h): a server that never answers, stops sending or drips a few bytes a
// second is left with a log line saying so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/transfer_watch.h"

struct RingBuffer;

// Set when a transfer attempt of the current download ended without a libcurl error. Written by
// the transfer thread, read by downloadIntoBuffer only after joining it.
extern bool downloadSucceeded;

// Why the last download attempt of this process failed, for the words a failed run shows: the
// server could not be reached at all (no network, no such host, nobody listening, no answer in
// time), or the transfer broke off or was refused later. Any thread.
enum class DownloadFailure { kNone, kUnreachable, kBroken };
DownloadFailure LastDownloadFailure();

// Runs the download on a new thread, waits for it and closes output in every case, so that the
// consumer always sees the end of the stream. 0 when an attempt succeeded, 1 otherwise. HTTP error
// statuses are not failures: a 404 page is delivered as the body.
int downloadIntoBuffer(const char* url, RingBuffer* output);

// What the transfer thread works on.
struct DownloadTarget {
  const char* url = nullptr;
  RingBuffer* output = nullptr;
};
// The transfer thread's body: a first attempt with libcurl's proxy handling, and if it fails one
// retry without any proxy that asks only for the bytes the consumer has not had yet.
void HttpDownloader(DownloadTarget* target);

// libcurl's write function; userdata is the transfer's state. A consumer that has closed its
// buffer (it has all it wants, or cannot store more) ends the transfer at once: nothing more is
// read from the server for nobody. Such an end is no failure of the download; the consumer knows
// its own outcome.
size_t writeCallback(char* bytes, size_t size, size_t count, void* userdata);
// Draws the text bar and moves the splash bar; always 0, so it never aborts the transfer.
int progressCallback(void* client, double download_total, double downloaded, double upload_total,
                     double uploaded);

// The progress line for a fraction of the body (0 to 1): "%3.0f%% [", one "=" per fortieth
// (rounded half away from zero), blanks up to 40 columns, "]\r".
std::string FormatProgressLine(double fraction);

// The bounds of every attempt (transfer_watch.h). Set before transfers start; tests shorten them.
void SetTransferLimits(const TransferLimits& limits);
// The bounds in force: those set (the defaults until then), each time bound of an attempt
// shortened to the whole seconds that the environment variable kTransferSecondsVariable holds,
// when it holds 1 to 86400. Whole-program tests use it; it can only shorten, so a user gains
// nothing by setting it.
TransferLimits CurrentTransferLimits();
constexpr char kTransferSecondsVariable[] = "TESSARIN_TRANSFER_SECONDS";

// A bound on all transfers of this process from now on (the native updater's bound on its whole
// run): a running attempt ends when it passes, and a request made later fails at once. 0 clears
// it. Any thread.
void SetTransferDeadline(long seconds_from_now);
// True once the deadline set above has passed.
bool TransferDeadlinePassed();

struct HttpResponse;

// What a request asks for beyond the launcher's plain GET. The defaults are the launcher's own
// behaviour, which downloadIntoBuffer keeps.
struct HttpRequestOptions {
  // Validators from an earlier answer: sent as If-None-Match / If-Modified-Since when not empty,
  // so that an unchanged file costs a 304 without a body. Values holding CR or LF are not sent.
  std::string if_none_match;
  std::string if_modified_since;
  // Only a 200 body (206 when resuming), or a 304 to a conditional request, counts: any other
  // status (a 404 page, a server error) fails the request without delivering its body, and is
  // not retried.
  bool require_success = false;
  bool follow_redirects = false;  // at most 5, http and https only
  // 0: no cap. A body that would be longer fails the request, not retried: refused at its head
  // when the server declares its length, else stopped at the cap.
  uint64_t max_body_bytes = 0;
  // 0: none. All attempts together end after this many seconds (small files, whose honest
  // transfer takes a moment, get a bound a slow drip cannot stretch).
  long total_seconds = 0;
  int attempts = 2;               // the first and the retries; each retry resumes
  bool progress = true;           // the text bar and the splash progress
  bool verbose = true;            // libcurl's trace of the first attempt on standard error
  std::string user_agent;         // empty: none
  bool log_failures = false;      // also write why a request failed through LogLine
  // Called once, on the transfer thread, as soon as the request's fate is known: true when a
  // body the request accepts begins (or a 304), false when the first answer is refused or no
  // answer came at all. Lets a consumer start its work only for a body worth reading.
  std::function<void(bool accepted)> on_first_answer;
  // Called on the transfer thread when a final answer declares how many bytes its body still has
  // to bring (its Content-Length), before any of them is delivered: false refuses the body (the
  // request fails, not retried) with *why as the reason. A place to compare it with free space.
  std::function<bool(uint64_t length, std::string* why)> accept_length;
  // Called once on the transfer thread when the request has failed, with the reason, before the
  // consumer sees the end of the stream: a consumer that judges a cut stream (an archive without
  // its signature) then acts knowing why it was cut.
  std::function<void(const HttpResponse& response)> on_failure;
  // Bytes of the file the consumer holds from before this request (a partial file an earlier run
  // kept): the first attempt asks only for the rest, "Range: bytes=<resume_from>-", made
  // conditional with "If-Range: <if_range>" (a validator from IfRangeValidator, range_answer.h)
  // so that a file changed meanwhile comes whole instead of as a piece of another file. The
  // answer must be a 206 from exactly that byte, of expected_total bytes in all when that is not
  // 0, or a 200 (the whole file, which needs on_body); anything else fails the request with
  // HttpResponse::resume_refused. 0: the whole file, as usual.
  uint64_t resume_from = 0;
  std::string if_range;
  uint64_t expected_total = 0;
  // Called on the transfer thread when the body of an accepted answer is about to begin, before a
  // byte of it is delivered: from is the file offset it continues at, validator the answer's own
  // (IfRangeValidator; "" when it has none). from is below the bytes the consumer holds only when
  // a request resumed from resume_from was answered with the whole file: then no byte of this
  // request has been delivered yet, and the consumer drops what it held and starts again at 0.
  std::function<void(uint64_t from, const std::string& validator)> on_body;
};

// What came back.
struct HttpResponse {
  long status = 0;            // of the last final answer; 0 when none arrived
  std::string etag;           // its ETag and Last-Modified headers, empty when absent
  std::string last_modified;
  uint64_t body_bytes = 0;    // body bytes delivered, over all attempts (with the resumed ones)
  std::string failure;        // why the request failed; empty when it succeeded
  bool body_too_large = false;  // refused or stopped at max_body_bytes
  bool length_refused = false;  // accept_length refused the declared length
  TransferBound bound = TransferBound::kNone;  // the time bound that ended it, if one did
  // A request resumed from HttpRequestOptions::resume_from whose answer could not continue those
  // bytes (a 416, another start or total, no readable Content-Range): they are of no use.
  bool resume_refused = false;
  bool not_modified() const { return status == 304; }
};

// downloadIntoBuffer with options: runs on a thread of its own, closes output in every case, and
// returns 0 on success, 1 on failure. Leaves downloadSucceeded alone.
int DownloadIntoBufferWith(const char* url, RingBuffer* output, const HttpRequestOptions& options,
                           HttpResponse* response);

// A small body straight into memory, on the calling thread (version files). True on success;
// *body holds what was delivered.
bool FetchIntoMemory(const char* url, const HttpRequestOptions& options, std::string* body,
                     HttpResponse* response);
