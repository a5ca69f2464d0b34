#include "net/transfer_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TransferLimits Limits() {
  TransferLimits limits;
  limits.answer_seconds = 60;
  limits.window_seconds = 10;
  limits.window_bytes = 1024;
  return limits;
}

// A server's behaviour as the watch sees it: the bytes received by each second of the attempt.
struct Case {
  const char* name;
  std::vector<uint64_t> received_at_second;  // index: seconds since the attempt began
  TransferBound expected;
  long ends_at_second;  // the first second at which the bound is reported; -1 for none
};

TEST(TransferWatch, EachAttemptEndsAtTheFirstBoundItPasses) {
  std::vector<uint64_t> never(200, 0);
  std::vector<uint64_t> late_answer(200, 0);
  for (size_t s = 59; s < late_answer.size(); ++s) late_answer[s] = 100000 * (s - 58);
  std::vector<uint64_t> drip(200);  // a head of 200 bytes at once, then 2 bytes a second
  for (size_t s = 0; s < drip.size(); ++s) drip[s] = 200 + 2 * s;
  std::vector<uint64_t> steady(200);  // 150 bytes a second: 1500 in each window
  for (size_t s = 0; s < steady.size(); ++s) steady[s] = 150 * (s + 1);
  std::vector<uint64_t> burst_then_silence(200);  // 2000 bytes a second for 5 s, then nothing
  for (size_t s = 0; s < burst_then_silence.size(); ++s) {
    burst_then_silence[s] = 2000 * std::min<uint64_t>(s + 1, 5);
  }
  std::vector<uint64_t> just_under(200);  // 1023 bytes in each 10 s window
  for (size_t s = 0; s < just_under.size(); ++s) just_under[s] = 1 + 1023 * (s / 10);

  const Case cases[] = {
      {"a server that never answers", never, TransferBound::kNoAnswer, 60},
      {"an answer a second before the bound", late_answer, TransferBound::kNone, -1},
      {"a drip of 2 bytes a second", drip, TransferBound::kStalled, 10},
      {"a steady 150 bytes a second", steady, TransferBound::kNone, -1},
      // The first window is met at once; the silence fails the second one.
      {"a burst, then silence", burst_then_silence, TransferBound::kStalled, 20},
      {"a byte short in every window", just_under, TransferBound::kStalled, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferWatch watch(Limits(), 0, 0, 0);
    const int64_t start = 7000000;  // any clock
    watch.BeginAttempt(start, 0);
    long ended = -1;
    TransferBound bound = TransferBound::kNone;
    std::string reason;
    for (size_t s = 0; s < c.received_at_second.size() && ended < 0; ++s) {
      bound = watch.Check(start + static_cast<int64_t>(s) * 1000, c.received_at_second[s], &reason);
      if (bound != TransferBound::kNone) ended = static_cast<long>(s);
    }
    EXPECT_EQ(bound, c.expected) << reason;
    EXPECT_EQ(ended, c.ends_at_second) << reason;
  }
}

TEST(TransferWatch, ReasonsSayWhichBoundWasPassed) {
  std::string reason;
  TransferWatch silent(Limits(), 0, 0, 0);
  silent.BeginAttempt(0, 0);
  EXPECT_EQ(silent.Check(60000, 0, &reason), TransferBound::kNoAnswer);
  EXPECT_EQ(reason, "no answer from the server within 60 s");

  TransferWatch slow(Limits(), 0, 0, 0);
  slow.BeginAttempt(0, 0);
  EXPECT_EQ(slow.Check(1000, 10, &reason), TransferBound::kNone);
  EXPECT_EQ(slow.Check(11000, 30, &reason), TransferBound::kStalled);
  EXPECT_EQ(reason, "the server has stalled: fewer than 1024 bytes came in 10 s");
  // Passed stays passed, however many bytes come afterwards in the same window.
  EXPECT_EQ(slow.Check(11500, 30, &reason), TransferBound::kStalled);
}

// The request's and the run's deadlines hold over attempts: a retry starts the answer and window
// bounds afresh, but not them.
TEST(TransferWatch, DeadlinesOutlastAttemptsAndAreNotRetried) {
  std::string reason;
  TransferWatch request(Limits(), 120000, 120, 0);
  request.BeginAttempt(0, 0);
  EXPECT_EQ(request.Check(50000, 100, &reason), TransferBound::kNone);
  request.BeginAttempt(60000, 100);  // a retry
  EXPECT_EQ(request.CheckDeadlines(119999, &reason), TransferBound::kNone);
  EXPECT_EQ(request.Check(120000, 5000000, &reason), TransferBound::kRequestTime);
  EXPECT_EQ(reason, "the request took longer than the 120 s it may take");

  TransferWatch run(Limits(), 120000, 120, 30000);
  run.BeginAttempt(0, 0);
  EXPECT_EQ(run.CheckDeadlines(30000, &reason), TransferBound::kRunTime);
  EXPECT_EQ(reason, "the time this program allows for its transfers has run out");

  EXPECT_TRUE(TransferWatch::Retryable(TransferBound::kNoAnswer));
  EXPECT_TRUE(TransferWatch::Retryable(TransferBound::kStalled));
  EXPECT_FALSE(TransferWatch::Retryable(TransferBound::kRequestTime));
  EXPECT_FALSE(TransferWatch::Retryable(TransferBound::kRunTime));
}

}  // namespace
