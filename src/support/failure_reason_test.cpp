#include "support/failure_reason.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

// Every case runs in a fresh copy of the test program (the "threadsafe" death test style re-runs
// it), since the reason, the log path and the report are process-wide and set once.
class FailureReasonTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

namespace {

[[noreturn]] void ExitWithReason() {
  const char* reason = FailureReason();
  fprintf(stderr, "[%s]", reason != nullptr ? reason : "none");
  fflush(stderr);
  _exit(0);
}

void SleepMs(long ms) {
  const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

TEST_F(FailureReasonTest, TheFirstReasonWinsAsOneLine) {
  EXPECT_EXIT(ExitWithReason(), testing::ExitedWithCode(0), "^\\[none\\]$");
  EXPECT_EXIT(
      {
        SetFailureReason("first: %s\nsecond line\r\n", "disk");
        SetFailureReason("later consequence");
        ExitWithReason();
      },
      testing::ExitedWithCode(0), "^\\[first: disk second line\\]$");
}

// A fallback stands in only while no reason is recorded: a reason found later still wins.
TEST_F(FailureReasonTest, TheFallbackReasonGivesWayToARecordedOne) {
  EXPECT_EXIT(
      {
        SetFallbackFailureReason("the runtime did not start");
        ExitWithReason();
      },
      testing::ExitedWithCode(0), "^\\[the runtime did not start\\]$");
  EXPECT_EXIT(
      {
        SetFallbackFailureReason("the runtime did not start");
        SetFailureReason("The disk is full");
        ExitWithReason();
      },
      testing::ExitedWithCode(0), "^\\[The disk is full\\]$");
}

TEST_F(FailureReasonTest, WriteFailuresAreToldByTheirCause) {
  struct Case {
    int error;
    const char* words;
  };
  for (const Case& c : {Case{ENOSPC, "not enough free space"}, Case{EDQUOT, "not enough free space"},
                        Case{EROFS, "cannot be written to"}, Case{EACCES, "no permission"},
                        Case{EIO, "could not be written to the disk"}}) {
    SCOPED_TRACE(strerror(c.error));
    EXPECT_EXIT(
        {
          SetWriteFailureReason(c.error);
          ExitWithReason();
        },
        testing::ExitedWithCode(0), c.words);
  }
}

TEST_F(FailureReasonTest, TheLogPathIsKeptOnce) {
  EXPECT_EXIT(
      {
        if (FailureLogPath() != nullptr) _exit(2);
        SetFailureLogPath("/home/u/.Tessarin/Tessarin-A/logs/Wrapper-1.log");
        SetFailureLogPath("/elsewhere");
        fprintf(stderr, "[%s]", FailureLogPath());
        _exit(0);
      },
      testing::ExitedWithCode(0), "^\\[/home/u/.Tessarin/Tessarin-A/logs/Wrapper-1.log\\]$");
}

// Two threads end the process at once: the report runs once, and the second thread's exit waits
// for it instead of cutting it short.
TEST_F(FailureReasonTest, TheReportRunsOnceAndCompletesWhileAnotherThreadExits) {
  EXPECT_EXIT(
      {
        SetFailureReporter([](int status) {
          fprintf(stderr, "report %d begins\n", status);
          SleepMs(300);
          fprintf(stderr, "report ends\n");
        });
        // As the launcher's entry point registers them: a waiter, then the report. Both end the
        // process themselves, so that the two threads do not run the test program's static
        // destructors at the same time afterwards.
        on_exit(
            [](int status, void*) {
              WaitForFailureReport();
              _exit(status);
            },
            nullptr);
        on_exit(
            [](int status, void*) {
              ReportBeforeExit(status);
              _exit(status);
            },
            nullptr);
        std::thread other([] {
          SleepMs(50);
          exit(1);
        });
        other.detach();
        exit(1);
      },
      testing::ExitedWithCode(1), "^report 1 begins\nreport ends\n$");
}

TEST_F(FailureReasonTest, ASuppressedReportDoesNotRun) {
  EXPECT_EXIT(
      {
        SetFailureReporter([](int) { fprintf(stderr, "reported"); });
        SuppressFailureReport();
        ReportBeforeExit(1);
        _exit(1);
      },
      testing::ExitedWithCode(1), "^$");
}
