/*
 * Runs real programs through both runners and compares exit status and captured text. The cases
 * cover arguments a shell would alter, output from two streams, output larger than a pipe, and the
 * ways a program can end or fail to start.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform_probe.h"
#include "support/test_support.h"

namespace {

TEST(RunProgram, ArgumentsReachTheChildUnchanged) {
  // Every one of these would be split, expanded or run by a shell.
  std::vector<std::string> args = {
      "two words", "", "$HOME", "`id`", "$(id)", "a;b", "'quoted'", "\"dq\"", "*", "-n",
      "back\\slash", "line\nbreak", "--", "\xc3\xa9t\xc3\xa9",
  };
  // printf reuses its format until the arguments run out, so each one comes back in its own
  // brackets and an empty one shows as "<>". Since the format comes first, "-n" and "--" are plain
  // data.
  std::vector<std::string> argv = {"printf", "<%s>\\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  ASSERT_EQ(RunProgramCapture(argv, &output, false), 0);
  std::string expected;
  for (const std::string& a : args) expected += "<" + a + ">\n";
  EXPECT_EQ(output, expected);
}

TEST(RunProgram, CapturesStandardOutputAndOnRequestStandardError) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "echo out; echo err >&2; echo out2"};
  std::string output;
  EXPECT_EQ(RunProgramCapture(argv, &output, true), 0);
  // The order holds because both descriptors lead to the same pipe and the shell writes its lines
  // one after another.
  EXPECT_EQ(output, "out\nerr\nout2\n");

  testsupport::TempDir dir;
  std::string err_file = dir / "err";
  argv = {"/bin/sh", "-c", "echo out; echo err >" + err_file};
  EXPECT_EQ(RunProgramCapture(argv, &output, false), 0);
  EXPECT_EQ(output, "out\n");

  // More than a pipe holds: the reader keeps up, nothing blocks or is lost.
  EXPECT_EQ(RunProgramCapture({"head", "-c", "1000000", "/dev/zero"}, &output, false), 0);
  EXPECT_EQ(output.size(), 1000000u);
}

TEST(RunProgram, ReportsExitStatusesSignalsAndProgramsThatCannotStart) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"/bin/sh", "-c", "exit 42"}, 42},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/nonexistent/program"}, -1},
      {{"no-such-program-anywhere-on-path"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) {
    std::string label = c.argv.empty() ? "<empty>" : c.argv.back();
    // Where posix_spawn reports a failed exec late, the child exits with 127 instead.
    int status = c.status == -1 && !c.argv.empty() && !testsupport::SpawnReportsExecFailure()
                     ? 127
                     : c.status;
    EXPECT_EQ(RunProgram(c.argv), status) << label;
    // The old text shows that output is cleared on every path, even when nothing is started.
    std::string output = "stale";
    EXPECT_EQ(RunProgramCapture(c.argv, &output, false), status) << label;
    EXPECT_EQ(output, "") << label;
  }
}

}  // namespace
