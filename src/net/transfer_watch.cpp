/*
 * Judges one request by comparing the caller's time and a running byte count with marks stored
 * earlier; it reads no clock itself. BeginAttempt must run before the first Check of each attempt,
 * because it resets the marks Check measures from. Check tests the deadlines, then waits for a
 * first new byte, then judges one window after another.
 */
#include "net/transfer_watch.h"

TransferWatch::TransferWatch(const TransferLimits& limits, int64_t request_deadline_ms,
                             long request_seconds, int64_t run_deadline_ms)
    : limits_(limits),
      request_deadline_ms_(request_deadline_ms),
      request_seconds_(request_seconds),
      run_deadline_ms_(run_deadline_ms) {}

void TransferWatch::BeginAttempt(int64_t now_ms, uint64_t received_bytes) {
  attempt_start_ms_ = now_ms;
  attempt_start_bytes_ = received_bytes;
  answered_ = false;
  window_start_ms_ = 0;
  window_start_bytes_ = 0;
}

TransferBound TransferWatch::CheckDeadlines(int64_t now_ms, std::string* reason) const {
  // Tested before the request's deadline, so kRunTime is the answer when both have passed.
  if (run_deadline_ms_ != 0 && now_ms >= run_deadline_ms_) {
    *reason = "the time this program allows for its transfers has run out";
    return TransferBound::kRunTime;
  }
  if (request_deadline_ms_ != 0 && now_ms >= request_deadline_ms_) {
    *reason = "the request took longer than the " + std::to_string(request_seconds_) +
              " s it may take";
    return TransferBound::kRequestTime;
  }
  return TransferBound::kNone;
}

TransferBound TransferWatch::Check(int64_t now_ms, uint64_t received_bytes, std::string* reason) {
  TransferBound deadline = CheckDeadlines(now_ms, reason);
  if (deadline != TransferBound::kNone) return deadline;
  if (!answered_) {
    // The count spans attempts: a retry begun at 100 bytes is answered at 101.
    if (received_bytes > attempt_start_bytes_) {
      answered_ = true;
      window_start_ms_ = now_ms;
      window_start_bytes_ = received_bytes;
      return TransferBound::kNone;
    }
    if (now_ms - attempt_start_ms_ >= limits_.answer_seconds * 1000) {
      *reason = "no answer from the server within " + std::to_string(limits_.answer_seconds) + " s";
      return TransferBound::kNoAnswer;
    }
    return TransferBound::kNone;
  }
  if (now_ms - window_start_ms_ < limits_.window_seconds * 1000) return TransferBound::kNone;
  // The subtraction is unsigned, so the caller's count must never fall below the mark.
  if (received_bytes - window_start_bytes_ < limits_.window_bytes) {
    *reason = "the server has stalled: fewer than " + std::to_string(limits_.window_bytes) +
              " bytes came in " + std::to_string(limits_.window_seconds) + " s";
    // Stays passed: the next check measures the same window again.
    return TransferBound::kStalled;
  }
  // Starts at this check, not at the nominal end: a check after 13 s judges all 13 s.
  window_start_ms_ = now_ms;
  window_start_bytes_ = received_bytes;
  return TransferBound::kNone;
}
