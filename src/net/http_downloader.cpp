#include "net/http_downloader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "net/curl_library.h"
#include "net/range_answer.h"
#include "splash/splash.h"
#include "support/log.h"
#include "tail/ring_buffer.h"

bool downloadSucceeded = false;

namespace {

constexpr int kBarColumns = 40;

// The most seconds a test may shorten the bounds to through the environment.
constexpr long kMostEnvironmentSeconds = 86400;

// Set by the main thread before a download; the transfer thread copies them when a request begins
// (the thread's start orders the two).
std::mutex limits_mutex;
TransferLimits transfer_limits;  // guarded by limits_mutex

// The process's bound on all transfers, in SteadyMs; 0 for none. Atomic: set by the main thread,
// read by every transfer thread at each progress call.
std::atomic<int64_t> transfer_deadline_ms{0};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The seconds kTransferSecondsVariable names, or 0 when it names none.
long EnvironmentSeconds() {
  const char* text = getenv(kTransferSecondsVariable);
  if (text == nullptr || *text == '\0' || strlen(text) > 5 ||
      strspn(text, "0123456789") != strlen(text)) {
    return 0;
  }
  long seconds = strtol(text, nullptr, 10);
  return seconds >= 1 && seconds <= kMostEnvironmentSeconds ? seconds : 0;
}

// A time bound (0: none) as the environment may shorten it; never longer.
long ShortenedByEnvironment(long seconds) {
  long most = EnvironmentSeconds();
  if (most == 0) return seconds;
  return seconds == 0 ? 0 : std::min(seconds, most);
}

// libcurl's own low-speed abort stays on as a backstop, far behind the watch's bounds: should the
// progress calls ever stop coming, a connection that sends nothing still ends.
constexpr long kBackstopWindowsAfterWatch = 3;
constexpr long kBackstopLeastSeconds = 60;

// The launcher's own request: everything at the defaults.
const HttpRequestOptions kLauncherOptions;

// Written by the transfer thread at the end of each attempt; read after it was joined.
std::atomic<DownloadFailure> last_failure{DownloadFailure::kNone};

DownloadFailure Classify(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // the connection's time bound
      return DownloadFailure::kUnreachable;
    default:
      return DownloadFailure::kBroken;
  }
}

// One download's state, shared by its attempts and libcurl's callbacks (transfer thread only).
struct Transfer {
  Transfer(RingBuffer* out, std::string* memory_out, const HttpRequestOptions& request_options)
      : output(out),
        memory(memory_out),
        options(request_options),
        limits(CurrentTransferLimits()),
        total_seconds(request_options.total_seconds),
        watch(limits, total_seconds > 0 ? SteadyMs() + total_seconds * 1000 : 0, total_seconds,
              transfer_deadline_ms.load()),
        delivered(request_options.resume_from),
        known_total(request_options.expected_total),
        validator(request_options.if_range) {}
  RingBuffer* const output;    // the body goes here, or
  std::string* const memory;   // here (exactly one of the two is set)
  const HttpRequestOptions& options;
  const TransferLimits limits;  // as they were when the request began
  const long total_seconds;     // options.total_seconds
  TransferWatch watch;
  uint64_t received = 0;        // header and body bytes from the server, over all attempts
  bool consumer_gone = false;   // the consumer closed its buffer: nothing more is wanted
  TransferBound attempt_bound = TransferBound::kNone;  // the bound that ended this attempt
  // Body bytes the consumer holds, over all attempts (and from before the request when it
  // resumes). A retry asks for the rest from here, because the consumer cannot take back what it
  // has already read.
  uint64_t delivered = 0;
  bool delivered_any = false;   // a body byte of this request reached the consumer
  uint64_t known_total = 0;     // the whole file's size, once known; 0 until then
  std::string validator;        // what a ranged attempt's If-Range carries; "" for none
  HttpResponse response;        // what the caller learns
  bool give_up = false;         // the failure is the server's answer: no retry can mend it

  // Per attempt, reset by BeginAttempt.
  uint64_t resume_from = 0;     // the Range start asked for; 0 when the whole body was asked for
  long status = 0;              // status of the latest response head
  bool has_content_range = false;  // a readable one (range_answer.h)
  ContentRange range;
  bool has_content_length = false;  // of the response head being read
  uint64_t content_length = 0;
  uint64_t skip = 0;            // leading bytes of this body that the consumer already has
  uint64_t progress_base = 0;   // where this body starts within the whole file, for the bar
  bool nothing_left = false;    // a 416 saying the consumer already has the whole file
  bool rejected = false;        // the answer to the resumed request cannot continue the stream
  curl_off_t last_total = -1;   // the last numbers drawn, so unchanged progress is not redrawn
  curl_off_t last_now = -1;
  std::string etag;             // validators of the response head being read
  std::string last_modified;

  void BeginAttempt(uint64_t from) {
    resume_from = from;
    status = 0;
    has_content_range = false;
    range = ContentRange();
    skip = progress_base = 0;
    has_content_length = false;
    content_length = 0;
    nothing_left = rejected = false;
    attempt_bound = TransferBound::kNone;
    last_total = last_now = -1;
    etag.clear();
    last_modified.clear();
  }

  bool answered = false;  // on_first_answer was called

  void Answer(bool accepted) {
    if (answered) return;
    answered = true;
    if (options.on_first_answer) options.on_first_answer(accepted);
  }

  // Remembers why the request failed; the first reason given wins.
  void Fail(const std::string& reason, bool final) {
    if (response.failure.empty()) response.failure = reason;
    give_up = give_up || final;
  }

  // A time bound ended the attempt: said at once, where the transfer's other lines go.
  void EndByBound(TransferBound bound, const std::string& reason) {
    fprintf(stderr, "[HttpDownloader] Giving up on this attempt: %s\n", reason.c_str());
    fflush(stderr);
    attempt_bound = bound;
    response.bound = bound;
    Fail(reason, !TransferWatch::Retryable(bound));
  }
};

// Only reached after HttpDownloader has checked that libcurl loaded.
const CurlLibrary& Curl() { return *LoadCurlLibrary(); }

struct CurlCleanup {
  void operator()(CURL* handle) const { LoadCurlLibrary()->easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

void FlushBoth() {
  fflush(stdout);
  fflush(stderr);
}

bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
  size_t n = strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A header's value without the blanks around it and the line end.
std::string HeaderValue(const char* bytes, size_t length, size_t name_length) {
  std::string value(bytes + name_length, length - name_length);
  size_t first = value.find_first_not_of(" \t\r\n");
  size_t last = value.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();  // then last is npos too
  return value.substr(first, last - first + 1);
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value that would end the header line it is sent in is never sent back.
bool SafeHeaderValue(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Decides, once a final response head is complete, how its body continues what the consumer has.
// False when it cannot continue it.
bool AcceptResponse(Transfer* t) {
  if (t->resume_from == 0) return true;  // a whole-body request: deliver whatever comes
  switch (JudgeRangeAnswer(t->status, t->has_content_range ? &t->range : nullptr, t->resume_from,
                           t->known_total)) {
    case RangeVerdict::kAppend:
      t->progress_base = t->resume_from;
      return true;
    case RangeVerdict::kWholeFile:
      if (!t->delivered_any && t->options.on_body) {
        // What the consumer holds came from before this request, and it can drop it: the whole
        // file from its first byte (it changed, or the server does not do ranges).
        printf("[HttpDownloader] The server sent the whole file (%ld); starting again from its "
               "first byte instead of byte %" PRIu64 "\n",
               t->status, t->resume_from);
        fflush(stdout);
        t->delivered = 0;
        t->resume_from = 0;
        return true;
      }
      t->skip = t->resume_from;  // the consumer cannot take back what it read: drop the head
      return true;
    case RangeVerdict::kComplete:  // nothing was missing after all
      t->nothing_left = true;
      t->skip = std::numeric_limits<uint64_t>::max();
      return true;
    case RangeVerdict::kUnusable:
      break;
  }
  printf("[HttpDownloader] Unusable answer %ld to the request from byte %" PRIu64 "\n", t->status,
         t->resume_from);
  fflush(stdout);
  t->rejected = true;
  if (!t->delivered_any && t->options.resume_from > 0) t->response.resume_refused = true;
  t->Fail("unusable answer " + std::to_string(t->status) + " to the request from byte " +
              std::to_string(t->resume_from),
          true);
  return false;
}

// The updater's rule for a final answer: only a body of the file itself, or "not modified".
bool AcceptStrictly(Transfer* t) {
  if (t->status == 304 && t->resume_from == 0 &&
      (!t->options.if_none_match.empty() || !t->options.if_modified_since.empty())) {
    return true;  // unchanged: no body follows
  }
  if (t->status == 200 || t->status == 206 || (t->status == 416 && t->resume_from > 0)) {
    return AcceptResponse(t);
  }
  t->Fail("the server answered " + std::to_string(t->status), true);
  return false;
}

// Once a head is accepted: a body whose declared length would take the consumer past the cap, or
// that the caller will not take (no room for it), is refused before a byte of it is delivered.
bool AcceptDeclaredLength(Transfer* t) {
  if (!t->has_content_length || t->nothing_left || t->status == 304) return true;
  const uint64_t incoming = t->content_length > t->skip ? t->content_length - t->skip : 0;
  const uint64_t cap = t->options.max_body_bytes;
  if (cap > 0 && (incoming > cap || t->delivered + incoming > cap)) {
    t->response.body_too_large = true;
    t->Fail("the server declares " + std::to_string(t->content_length) +
                " bytes, more than the " + std::to_string(cap) + " allowed",
            true);
    fprintf(stderr, "[HttpDownloader] Refused: %s\n", t->response.failure.c_str());
    return false;
  }
  std::string why;
  if (t->options.accept_length && !t->options.accept_length(incoming, &why)) {
    t->response.length_refused = true;
    t->Fail(why, true);
    fprintf(stderr, "[HttpDownloader] Refused: %s\n", why.c_str());
    return false;
  }
  return true;
}

// An accepted answer's body is about to begin: its whole size and validator are what later
// ranged attempts hold it to, and the consumer learns where the body continues.
void BeginBody(Transfer* t) {
  if (t->known_total == 0) {
    if (t->status == 200 && t->has_content_length) t->known_total = t->content_length;
    if (t->status == 206 && t->has_content_range && t->range.total_known) {
      t->known_total = t->range.total;
    }
  }
  t->validator = IfRangeValidator(t->etag, t->last_modified);
  if (t->options.on_body) t->options.on_body(t->delivered, t->validator);
}

size_t HeaderCallback(char* bytes, size_t size, size_t count, void* userdata) {
  Transfer* t = static_cast<Transfer*>(userdata);
  size_t length = size * count;
  t->received += length;
  if (StartsWithNoCase(bytes, length, "http/")) {
    // A new response head (an interim 1xx one may come first): start its bookkeeping afresh.
    std::string line(bytes, length);
    size_t blank = line.find(' ');
    t->status = blank == std::string::npos ? 0 : strtol(line.c_str() + blank + 1, nullptr, 10);
    t->has_content_range = false;
    t->range = ContentRange();
    t->has_content_length = false;
    t->content_length = 0;
    t->etag.clear();
    t->last_modified.clear();
  } else if (StartsWithNoCase(bytes, length, "content-length:")) {
    std::string value = HeaderValue(bytes, length, 15);
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
      t->has_content_length = true;
      t->content_length = strtoull(value.c_str(), nullptr, 10);  // ULLONG_MAX when beyond
    }
  } else if (StartsWithNoCase(bytes, length, "content-range:")) {
    t->has_content_range =
        ParseContentRange(std::string_view(bytes + 14, length - 14), &t->range);
  } else if (StartsWithNoCase(bytes, length, "etag:")) {
    t->etag = HeaderValue(bytes, length, 5);
  } else if (StartsWithNoCase(bytes, length, "last-modified:")) {
    t->last_modified = HeaderValue(bytes, length, 14);
  } else if ((length == 2 && bytes[0] == '\r') || (length == 1 && bytes[0] == '\n')) {
    if (t->status < 200) return length;  // an interim answer; the final one follows
    if (t->options.follow_redirects && IsRedirect(t->status)) return length;  // libcurl follows
    t->response.status = t->status;
    t->response.etag = SafeHeaderValue(t->etag) ? t->etag : std::string();
    t->response.last_modified =
        SafeHeaderValue(t->last_modified) ? t->last_modified : std::string();
    bool accepted = t->options.require_success ? AcceptStrictly(t) : AcceptResponse(t);
    if (accepted && !AcceptDeclaredLength(t)) accepted = false;
    t->Answer(accepted);
    if (!accepted) return 0;  // ends the attempt as a failure
    if (t->status != 304 && !t->nothing_left) BeginBody(t);
  }
  return length;
}

// libcurl's progress hook in its current form, called at least about once a second whatever the
// server does: it keeps the request's time bounds, then hands the numbers on as doubles, counted
// over the whole file when the body is only its remainder.
int TransferInfoCallback(void* client, curl_off_t download_total, curl_off_t downloaded,
                         curl_off_t upload_total, curl_off_t uploaded) {
  Transfer* t = static_cast<Transfer*>(client);
  std::string reason;
  TransferBound bound = t->watch.Check(SteadyMs(), t->received, &reason);
  if (bound != TransferBound::kNone) {
    t->EndByBound(bound, reason);
    return 1;  // ends the attempt
  }
  if (!t->options.progress) return 0;
  if (download_total == t->last_total && downloaded == t->last_now) return 0;
  t->last_total = download_total;
  t->last_now = downloaded;
  double base = static_cast<double>(t->progress_base);
  double total = download_total == 0 ? 0.0 : base + static_cast<double>(download_total);
  return progressCallback(client, total, base + static_cast<double>(downloaded),
                          static_cast<double>(upload_total), static_cast<double>(uploaded));
}

// Request headers that libcurl keeps a pointer to until the handle is cleaned up.
struct CurlHeaderList {
  curl_slist* list = nullptr;
  ~CurlHeaderList() {
    if (list != nullptr) LoadCurlLibrary()->slist_free_all(list);
  }
};

// attempt counts from 0. Retries (odd attempts) go without any proxy, as the launcher's one retry
// always has; later even attempts use the environment's proxy again.
void SetAttemptOptions(CURL* curl, const char* url, Transfer* transfer, int attempt,
                       CurlHeaderList* headers) {
  const HttpRequestOptions& o = transfer->options;
  Curl().easy_setopt(curl, CURLOPT_URL, url);
  Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);  // the progress hook keeps the time bounds
  Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
  Curl().easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
  Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, TransferInfoCallback);
  Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
  if (attempt == 0) {
    if (o.verbose) Curl().easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  } else if (attempt % 2 == 1) {
    Curl().easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy at all, whatever the environment says
  }
  Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback);
  Curl().easy_setopt(curl, CURLOPT_HEADERDATA, transfer);
  const TransferLimits& limits = transfer->limits;
  Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(kBackstopLeastSeconds,
                              kBackstopWindowsAfterWatch * limits.window_seconds));
  if (transfer->resume_from > 0) {
    std::string range = std::to_string(transfer->resume_from) + "-";
    Curl().easy_setopt(curl, CURLOPT_RANGE, range.c_str());  // libcurl keeps its own copy
    // The rest only of the same file: a file changed since its validator comes whole (200).
    if (!transfer->validator.empty() && SafeHeaderValue(transfer->validator)) {
      std::string line = "If-Range: " + transfer->validator;
      curl_slist* grown = Curl().slist_append(headers->list, line.c_str());  // copies the text
      if (grown != nullptr) headers->list = grown;
      if (headers->list != nullptr) Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers->list);
    }
  } else {
    // Validators only on a whole-body request: a 304 cannot continue a partial body.
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{
                                          "If-None-Match: ", o.if_none_match},
                                      {"If-Modified-Since: ", o.if_modified_since}}) {
      if (value.empty() || !SafeHeaderValue(value)) continue;
      std::string line = name + value;
      curl_slist* grown = Curl().slist_append(headers->list, line.c_str());  // copies the text
      if (grown != nullptr) headers->list = grown;
    }
    if (headers->list != nullptr) Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers->list);
  }
  if (o.follow_redirects) {
    Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Not to other schemes (file://, ftp://): a redirect may come from anyone on the way; and
    // from https never down to plain http, which would undo what the certificate check gave.
    // A libcurl before 7.85 (Debian 11, RHEL 8 and 9) knows only the older bit mask for it; one
    // that can be told neither way follows none.
    const bool secure = strncmp(url, "https://", 8) == 0;
    if (Curl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") !=
        CURLE_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      const long allowed = secure ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS;
      if (Curl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, allowed) != CURLE_OK) {
        Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
      }
#pragma GCC diagnostic pop
    }
  }
  if (!o.user_agent.empty()) Curl().easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.c_str());
}

// Performs one attempt and reports its failure; true when it delivered the rest of the body.
bool Perform(CURL* curl, Transfer* transfer) {
  CURLcode result = Curl().easy_perform(curl);
  // The bar's last state stays on a line of its own; what is printed next starts a new one.
  EndProgressLine();
  if (result == CURLE_WRITE_ERROR && transfer->consumer_gone) {
    // The consumer has what it wants, or can store nothing more: the end of the transfer, not a
    // failure of the download. The consumer reports its own outcome.
    printf("[HttpDownloader] The reader has stopped; transfer ended\n");
    fflush(stdout);
    last_failure = DownloadFailure::kNone;
    transfer->response.failure.clear();
    return true;
  }
  if (transfer->attempt_bound != TransferBound::kNone) {
    last_failure = transfer->attempt_bound == TransferBound::kNoAnswer
                       ? DownloadFailure::kUnreachable
                       : DownloadFailure::kBroken;
  } else {
    last_failure = result == CURLE_OK ? DownloadFailure::kNone : Classify(result);
  }
  if (result != CURLE_OK) {
    fprintf(stderr, "[HttpDownloader] curl_easy_perform() failed: %s\n",
            Curl().easy_strerror(result));
    transfer->Fail(Curl().easy_strerror(result), false);
    return false;
  }
  if (transfer->skip > 0 && !transfer->nothing_left) {
    // A 200 shorter than what the consumer already has: the file changed under us.
    last_failure = DownloadFailure::kBroken;
    fprintf(stderr, "[HttpDownloader] The server's file is shorter than what was already received\n");
    transfer->Fail("the server's file is shorter than what was already received", false);
    return false;
  }
  // The attempt's failure reasons belonged to it alone.
  transfer->response.failure.clear();
  transfer->response.bound = TransferBound::kNone;
  return true;
}

// Before an attempt: a request or program whose time is up makes none.
bool MayAttempt(Transfer* transfer) {
  std::string reason;
  TransferBound bound = transfer->watch.CheckDeadlines(SteadyMs(), &reason);
  if (bound != TransferBound::kNone) {
    transfer->EndByBound(bound, reason);
    last_failure = DownloadFailure::kBroken;
    return false;
  }
  transfer->watch.BeginAttempt(SteadyMs(), transfer->received);
  return true;
}

// The attempts of one request: the launcher's first attempt with its closing lines, then retries
// that resume after the bytes already delivered. True when one attempt succeeded.
bool RunAttempts(const char* url, Transfer* transfer) {
  printf("[HttpDownloader] Starting download of %s...\n", url);
  printf("[HttpDownloader] Kickstarting curl\n");
  fflush(stdout);
  CurlHandle curl(LoadCurlLibrary() != nullptr ? Curl().easy_init() : nullptr);
  if (!curl) {
    printf("[HttpDownloader] Unable to initialise CURL!\n");
    fflush(stdout);
    transfer->Fail("libcurl could not be initialised", true);
    transfer->Answer(false);
    return false;
  }
  printf("[HttpDownloader] Setting up download options\n");
  fflush(stdout);
  transfer->BeginAttempt(transfer->delivered);
  if (transfer->resume_from > 0) {
    printf("[HttpDownloader] Resuming after the %" PRIu64 " bytes kept from before\n",
           transfer->resume_from);
    fflush(stdout);
  }
  bool succeeded = false;
  {
    CurlHeaderList headers;
    SetAttemptOptions(curl.get(), url, transfer, 0, &headers);
    printf("[HttpDownloader] Starting download\n");
    fflush(stdout);
    if (MayAttempt(transfer)) succeeded = Perform(curl.get(), transfer);
    printf("[HttpDownloader] Done download\n");
    FlushBoth();
    curl.reset();
  }
  printf("[HttpDownloader] Cleaned up\n");
  FlushBoth();
  for (int attempt = 1; !succeeded && !transfer->give_up && attempt < transfer->options.attempts;
       ++attempt) {
    if (attempt == 1) {
      printf("[HttpDownloader] Initial download failed. Retrying...\n");
    } else {
      printf("[HttpDownloader] Attempt %d failed. Retrying...\n", attempt);
    }
    FlushBoth();
    curl.reset(Curl().easy_init());
    if (!curl) break;
    transfer->response.failure.clear();
    transfer->BeginAttempt(transfer->delivered);
    if (!MayAttempt(transfer)) break;
    if (transfer->resume_from > 0) {
      printf("[HttpDownloader] Resuming after the %" PRIu64 " bytes already received\n",
             transfer->resume_from);
      fflush(stdout);
    }
    CurlHeaderList headers;
    SetAttemptOptions(curl.get(), url, transfer, attempt, &headers);
    succeeded = Perform(curl.get(), transfer);
    FlushBoth();
    curl.reset();
  }
  transfer->response.body_bytes = transfer->delivered;
  transfer->Answer(succeeded);  // when no answer ever came
  if (!succeeded && transfer->response.failure.empty()) {
    transfer->response.failure = "the download failed";
  }
  if (!succeeded && transfer->options.log_failures) {
    LogLine("[HttpDownloader] %s: %s\n", url, transfer->response.failure.c_str());
  }
  if (!succeeded && transfer->options.on_failure) transfer->options.on_failure(transfer->response);
  return succeeded;
}

}  // namespace

DownloadFailure LastDownloadFailure() { return last_failure.load(); }

void SetTransferLimits(const TransferLimits& limits) {
  std::lock_guard<std::mutex> guard(limits_mutex);
  transfer_limits = limits;
}

TransferLimits CurrentTransferLimits() {
  TransferLimits limits;
  {
    std::lock_guard<std::mutex> guard(limits_mutex);
    limits = transfer_limits;
  }
  limits.connect_seconds = ShortenedByEnvironment(limits.connect_seconds);
  limits.answer_seconds = ShortenedByEnvironment(limits.answer_seconds);
  limits.window_seconds = ShortenedByEnvironment(limits.window_seconds);
  return limits;
}

void SetTransferDeadline(long seconds_from_now) {
  transfer_deadline_ms = seconds_from_now > 0 ? SteadyMs() + seconds_from_now * 1000L : 0;
}

bool TransferDeadlinePassed() {
  const int64_t deadline = transfer_deadline_ms.load();
  return deadline != 0 && SteadyMs() >= deadline;
}

std::string FormatProgressLine(double fraction) {
  char percent[32];
  snprintf(percent, sizeof percent, "%3.0f%% [", fraction * 100);
  long bars = std::lround(fraction * kBarColumns);  // halves away from zero
  std::string line = percent;
  if (bars > 0) line.append(static_cast<size_t>(bars), '=');
  if (bars < kBarColumns) line.append(static_cast<size_t>(kBarColumns - std::max(bars, 0L)), ' ');
  line += "]\r";
  return line;
}

int progressCallback(void*, double download_total, double downloaded, double, double) {
  if (download_total == 0) return 0;  // size unknown, or no response yet
  double fraction = downloaded / download_total;
  LogProgress(FormatProgressLine(fraction).c_str());
  SetProgress(static_cast<int>(fraction * 100));
  return 0;
}

size_t writeCallback(char* bytes, size_t size, size_t count, void* userdata) {
  Transfer* t = static_cast<Transfer*>(userdata);
  const size_t total = size * count;
  t->received += total;
  size_t offset = 0;
  if (t->skip > 0) {
    uint64_t drop = std::min<uint64_t>(t->skip, total);
    t->skip -= drop;
    offset = static_cast<size_t>(drop);
  }
  const uint64_t cap = t->options.max_body_bytes;
  if (cap > 0 && t->delivered + (total - offset) > cap) {
    t->Fail("the body is larger than " + std::to_string(cap) + " bytes", true);
    t->response.body_too_large = true;
    return 0;  // aborts the transfer
  }
  if (t->memory != nullptr) {
    t->memory->append(bytes + offset, total - offset);
    t->delivered += total - offset;
    t->delivered_any = t->delivered_any || offset < total;
    return total;
  }
  // A RingBuffer refuses a single write larger than itself, so hand over at most that much at once.
  const size_t most = static_cast<size_t>(std::max<int32_t>(t->output->capacity, 1));
  while (offset < total) {
    size_t chunk = std::min(total - offset, most);
    if (RingBuffer_write(t->output, bytes + offset, static_cast<int32_t>(chunk)) < 0) {
      // The consumer has closed the buffer: it stopped at the end of what it needed, or at an
      // error of its own (a full disk). Reading on would only fetch bytes for nobody.
      t->consumer_gone = true;
      t->give_up = true;
      return 0;  // ends the transfer
    }
    offset += chunk;
    t->delivered += chunk;
    t->delivered_any = true;
  }
  return total;
}

void HttpDownloader(DownloadTarget* target) {
  Transfer transfer(target->output, nullptr, kLauncherOptions);
  if (RunAttempts(target->url, &transfer)) downloadSucceeded = true;
}

int downloadIntoBuffer(const char* url, RingBuffer* output) {
  downloadSucceeded = false;
  DownloadTarget target;
  target.url = url;
  target.output = output;
  try {
    std::thread transfer(HttpDownloader, &target);
    transfer.join();
  } catch (const std::system_error& e) {
    printf("[HttpDownloader] Unable to start the transfer thread: %s\n", e.what());
    fflush(stdout);
  }
  RingBuffer_close(output);
  return downloadSucceeded ? 0 : 1;
}

int DownloadIntoBufferWith(const char* url, RingBuffer* output, const HttpRequestOptions& options,
                           HttpResponse* response) {
  Transfer transfer(output, nullptr, options);
  bool succeeded = false;
  try {
    std::thread thread([&] { succeeded = RunAttempts(url, &transfer); });
    thread.join();
  } catch (const std::system_error& e) {
    transfer.Fail(std::string("unable to start the transfer thread: ") + e.what(), true);
    transfer.Answer(false);
    if (options.log_failures) LogLine("[HttpDownloader] %s\n", transfer.response.failure.c_str());
    if (options.on_failure) options.on_failure(transfer.response);
  }
  // Only now, after the reason was logged: the consumer must not see the end of the stream (and
  // act on it) before the log says why it ended.
  RingBuffer_close(output);
  *response = transfer.response;
  return succeeded ? 0 : 1;
}

bool FetchIntoMemory(const char* url, const HttpRequestOptions& options, std::string* body,
                     HttpResponse* response) {
  body->clear();
  Transfer transfer(nullptr, body, options);
  bool succeeded = RunAttempts(url, &transfer);
  *response = transfer.response;
  return succeeded;
}
