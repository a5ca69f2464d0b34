// The time bounds of one HTTP request, kept apart from libcurl so that they can be reasoned about
// (and tested) with a clock of the caller's choosing: no answer in time, a stalled body, a request
// that takes too long as a whole, a program whose time for transfers has run out. A server may
// send as slowly as it likes; these bounds decide when we stop listening. Each watch belongs to
// one request and is used by its transfer thread only.
#pragma once

#include <cstdint>
#include <string>

// Bounds of every attempt of every request. An attempt fails when no byte of an answer has come
// answer_seconds after it began (the connection's own bound, connect_seconds, is libcurl's), or
// when, once the answer has begun, fewer than window_bytes arrive within a window of
// window_seconds; windows follow one another from the answer's first byte. So a server that
// stops sending, or drips a few bytes a second, is left after at most two windows.
struct TransferLimits {
  long connect_seconds = 30;
  long answer_seconds = 60;
  long window_seconds = 10;
  uint64_t window_bytes = 1024;
};

// Why a watch ended a request. kNoAnswer counts as a server that cannot be reached.
enum class TransferBound { kNone, kNoAnswer, kStalled, kRequestTime, kRunTime };

class TransferWatch {
 public:
  // request_deadline_ms and run_deadline_ms are points on the caller's clock after which the
  // request, and any transfer at all, must end; 0 for none. request_seconds is only for the reason.
  TransferWatch(const TransferLimits& limits, int64_t request_deadline_ms, long request_seconds,
                int64_t run_deadline_ms);

  // An attempt starts at now_ms, with received_bytes counted so far over the whole request.
  void BeginAttempt(int64_t now_ms, uint64_t received_bytes);

  // Looks at the clock and the bytes received so far (headers and body, over all attempts).
  // kNone while every bound holds; otherwise the bound that was passed, with *reason set to a
  // sentence for the log. A passed bound stays passed.
  TransferBound Check(int64_t now_ms, uint64_t received_bytes, std::string* reason);

  // Only the deadlines of the request and the run, for the moment before an attempt starts.
  TransferBound CheckDeadlines(int64_t now_ms, std::string* reason) const;

  // Whether an attempt that ended at this bound may be tried again: only a silent or stalled
  // server may answer better the next time; a deadline has passed for good.
  static bool Retryable(TransferBound bound) {
    return bound == TransferBound::kNoAnswer || bound == TransferBound::kStalled;
  }

 private:
  TransferLimits limits_;
  int64_t request_deadline_ms_;
  long request_seconds_;
  int64_t run_deadline_ms_;
  int64_t attempt_start_ms_ = 0;
  uint64_t attempt_start_bytes_ = 0;
  bool answered_ = false;        // a byte of this attempt's answer has come
  int64_t window_start_ms_ = 0;  // the current window, from the answer's first byte
  uint64_t window_start_bytes_ = 0;
};
