#include "support/log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/paths.h"
#include "support/process.h"
#include "support/support_test_helpers.h"
#include "support/test_support.h"

namespace {

using testsupport::SplitLines;
using testsupport::StdoutCapture;

const std::string kStars(43, '*');
const std::string kPluses(48, '+');
const std::string kMinuses(48, '-');

// The elapsed time that a log line's prefix shows, or -1 when the line has no valid prefix.
long long PrefixMs(const std::string& line) {
  std::smatch m;
  static const std::regex kPrefix(R"(^\+(\d+) *)");
  if (!std::regex_search(line, m, kPrefix)) return -1;
  return std::stoll(m[1]);
}

// The text after the prefix.
std::string Message(const std::string& line) {
  std::smatch m;
  static const std::regex kPrefix(R"(^\+\d+ +)");
  return std::regex_search(line, m, kPrefix) ? line.substr(m.length()) : "<no prefix>";
}

TEST(Log, FirstLineShowsZeroInAnEightCharacterFieldAndABlank) {
  SetLogClockForTesting(0);
  StdoutCapture out;
  LogLine("[Extractor] The absolute wrapper path is %s\n", "/x");
  LogLine("next\n");
  std::vector<std::string> lines = SplitLines(out.Text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "+0        [Extractor] The absolute wrapper path is /x");
  // Back to back: a small number, still padded to eight characters.
  EXPECT_EQ(lines[1].substr(0, 1), "+");
  EXPECT_EQ(lines[1].substr(9), " next");
  EXPECT_LT(PrefixMs(lines[1]), 1000);
}

TEST(Log, ElapsedTimeIsTheGapSinceThePreviousLine) {
  StdoutCapture out;
  LogLine("before\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  LogLine("after\n");
  std::vector<std::string> lines = SplitLines(out.Text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GE(PrefixMs(lines[1]), 120);
}

TEST(Log, NineDigitElapsedTimeWidensThePrefix) {
  const uint64_t kGap = 123456789;
  SetLogClockForTesting(NowMs() - kGap);
  StdoutCapture out;
  LogLine("late\n");
  std::string text = out.Text();
  ASSERT_EQ(text.back(), '\n');
  long long shown = PrefixMs(text);
  EXPECT_GE(shown, static_cast<long long>(kGap));
  EXPECT_LT(shown, static_cast<long long>(kGap) + 1000);
  // Nine digits are not cut to eight, and exactly one blank follows them.
  EXPECT_EQ(text, "+" + std::to_string(shown) + " late\n");
}

TEST(Log, ClockSetBackShowsZeroInsteadOfAHugeNumber) {
  SetLogClockForTesting(NowMs() + 3600 * 1000);
  StdoutCapture out;
  LogLine("x\n");
  EXPECT_EQ(out.Text(), "+0        x\n");
}

TEST(Log, MessageWithoutLineEndIsFollowedByTheNextPrefixOnTheSameLine) {
  SetLogClockForTesting(0);
  StdoutCapture out;
  LogLine("[JREDownload] Extracting version: ");
  for (char c : std::string("17")) LogLine("%c", c);
  LogLine("\n");
  std::string text = out.Text();
  std::vector<std::string> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 1u) << text;
  std::regex piece(R"(\+\d+ +)");
  std::string pieces = std::regex_replace(lines[0], piece, "|");
  EXPECT_EQ(pieces, "|[JREDownload] Extracting version: |1|7|");
}

// The download's bar redraws itself with "\r"; a line another thread logs meanwhile must not
// begin behind it (a reader of the output would see "100% [===]\r[Unarchiver] ..." as one line).
TEST(Log, ALineAfterAProgressTextStartsOnANewLine) {
  SetLogClockForTesting(0);
  StdoutCapture out;
  LogProgress(" 50% [==  ]\r");
  LogProgress("100% [====]\r");
  std::thread other([] { LogLine("[Unarchiver] ERROR\n"); });
  other.join();
  EndProgressLine();  // nothing open: nothing written
  LogProgress("  1% [    ]\r");
  EndProgressLine();
  EXPECT_EQ(out.Text(),
            " 50% [==  ]\r100% [====]\r\n+0        [Unarchiver] ERROR\n  1% [    ]\r\n");
}

TEST(Log, ErrorIsFramedByAsteriskLinesAndBannersHaveThreeLines) {
  StdoutCapture out;
  LogError("[Extractor] ERROR - %s\n", "broken");
  LogSectionStart("Extracting wrapper tail");
  LogSectionEnd("Extracting tail");
  std::vector<std::string> lines = SplitLines(out.Text());
  std::vector<std::string> messages;
  for (const std::string& line : lines) messages.push_back(Message(line));
  std::vector<std::string> expected = {
      kStars,  "[Extractor] ERROR - broken",      kStars,
      kPluses, "+++ Start: Extracting wrapper tail", kPluses,
      kMinuses, "--- End: Extracting tail",        kMinuses,
  };
  EXPECT_EQ(messages, expected);
}

TEST(Log, CloseLogFileWithoutAFileWritesOnlyItsLine) {
  CloseLogFile();  // whatever an earlier test left open
  StdoutCapture out;
  CloseLogFile();
  std::vector<std::string> lines = SplitLines(out.Text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Message(lines[0]), "[Utils] Closing logging file.");
}

TEST(Log, LogFileReceivesTheLinesFromSetLogFileToCloseLogFile) {
  testsupport::TempDir dir;
  std::string path = dir / "Wrapper-test.log";
  StdoutCapture out;
  LogLine("before the file\n");
  FILE* file = fopen(path.c_str(), "we");
  ASSERT_NE(file, nullptr);
  SetLogFile(file);
  LogLine("in the file %d\n", 1);
  LogError("failure\n");
  CloseLogFile();
  LogLine("after the file\n");
  std::string console = out.Text();

  std::vector<std::string> in_file;
  for (const std::string& line : SplitLines(testsupport::ReadFile(path))) {
    EXPECT_GE(PrefixMs(line), 0) << line;
    in_file.push_back(Message(line));
  }
  std::vector<std::string> expected = {"in the file 1", kStars, "failure", kStars,
                                       "[Utils] Closing logging file."};
  EXPECT_EQ(in_file, expected);
  // Standard output has everything, the file's lines included.
  EXPECT_EQ(SplitLines(console).size(), 7u) << console;
}

TEST(Log, StandardOutputWithoutAReaderDoesNotEndTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody will ever read
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    LogLine("into a closed pipe\n");
    LogError("and again\n");
    _exit(7);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The logger keeps SIGPIPE blocked in its threads; the programs the launcher starts must not
// inherit that block, and lifting it for popen must not deliver the SIGPIPE a failed write left
// pending. (grep is started directly: shells clear their signal mask when they start.)
TEST(Log, ChildrenStartWithoutTheLoggersSigpipeBlock) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    LogLine("into a closed pipe, leaving a SIGPIPE behind\n");
    std::string mask;
    if (RunProgramCapture({"grep", "SigBlk", "/proc/self/status"}, &mask, false) != 0) _exit(10);
    size_t colon = mask.find(':');
    if (colon == std::string::npos) _exit(11);
    // Bit 12 of the blocked-signal mask is SIGPIPE (signal 13).
    if ((std::stoull(mask.substr(colon + 1), nullptr, 16) & 0x1000) != 0) _exit(12);
    // A direct write, not through the logger, leaves its SIGPIPE pending.
    fputs("straight to the closed pipe\n", stdout);
    fflush(stdout);
    char* shelled = RunCommand("echo through popen");
    if (shelled == nullptr) _exit(13);
    free(shelled);
    LogLine("and the logger still survives the closed pipe\n");
    _exit(7);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(Log, ConcurrentWritersNeverInterleaveWithinALine) {
  testsupport::TempDir dir;
  std::string path = dir / "concurrent.log";
  FILE* file = fopen(path.c_str(), "we");
  ASSERT_NE(file, nullptr);
  const int kThreads = 8;
  const int kLines = 500;
  StdoutCapture out;
  SetLogFile(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Several pieces per line, so that a line written without the lock would tear.
        LogLine("[T%d] line %d %s %s\n", t, i, "abcdefghijklmnopqrstuvwxyz", "0123456789");
        if (i % 50 == 0) printf("[Direct] text printed without the logger\n");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CloseLogFile();
  std::string console = out.Text();

  std::regex line_form(R"(\+\d+ +\[T(\d)\] line (\d+) abcdefghijklmnopqrstuvwxyz 0123456789)");
  for (const std::string& text : {console, testsupport::ReadFile(path)}) {
    std::vector<int> next(kThreads, 0);
    int logged = 0;
    for (const std::string& line : SplitLines(text)) {
      if (line == "[Direct] text printed without the logger") continue;
      if (Message(line) == "[Utils] Closing logging file.") continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_form)) << "torn line: " << line;
      int t = std::stoi(m[1]);
      // Each thread's lines arrive whole and in its own order.
      EXPECT_EQ(std::stoi(m[2]), next[t]++);
      ++logged;
    }
    EXPECT_EQ(logged, kThreads * kLines);
  }
}

}  // namespace
