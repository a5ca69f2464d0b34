/*
 * Starts real programs through the Spawner functions and checks the returned value, the log text
 * captured from stdout and, in some tests, what the child wrote to disk. The strings passed in
 * live in literals or locals that last until the run call, because the slots hold only pointers to
 * them. Capturing begins before createSpawner so that its own log line is caught too.
 */
#include "launch/spawner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/platform_probe.h"
#include "support/test_support.h"

namespace {

struct Spawned {
  int result;
  std::string log;
};

// Runs /bin/sh -c script under runSpawnerAndWait and captures the Spawner's lines.
Spawned RunShell(const char* script) {
  testing::internal::CaptureStdout();
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, "/bin/sh");
  appendSpawnerArgument(spawner, "-c");
  appendSpawnerArgument(spawner, script);
  int result = runSpawnerAndWait(spawner);
  freeSpawner(spawner);
  return {result, testing::internal::GetCapturedStdout()};
}

// In the last two scripts the shell kills itself through $$, so the wait yields 0 just as it does
// for "exit 0". The extra "returned 0" line is what tells the two apart. 255 is the largest status
// a child can report by exiting.
TEST(Spawner, WaitReturnsTheExitStatusAndZeroForASignal) {
  struct Case {
    const char* script;
    int result;
    bool signalled;
  } cases[] = {{"exit 0", 0, false}, {"exit 72", 72, false}, {"exit 255", 255, false},
               {"kill -KILL $$", 0, true}, {"kill -TERM $$", 0, true}};
  for (const Case& c : cases) {
    Spawned s = RunShell(c.script);
    EXPECT_EQ(s.result, c.result) << c.script;
    EXPECT_NE(s.log.find("[Spawner] Success - pid:"), std::string::npos);
    EXPECT_NE(s.log.find("[Spawner] Spawn call done pid:"), std::string::npos);
    bool logged = s.log.find("[Spawner] runSpawnerAndWait returned 0\n") != std::string::npos;
    EXPECT_EQ(logged, c.signalled) << c.script << "\n" << s.log;
  }
}

// The word after the script in sh -c becomes $0, so "zero" is not part of "$@". The other three
// arguments print as "a b|", "|" and "-s|", which shows that a blank does not split an argument
// and an empty one keeps its place.
TEST(Spawner, LogsEveryArgumentAndPassesThemInOrder) {
  testsupport::TempDir dir;
  std::string out = dir / "argv";
  std::string script = "printf '%s|' \"$@\" > " + out;
  testing::internal::CaptureStdout();
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, "/bin/sh");
  std::vector<std::string> args = {"-c", script, "zero", "a b", "", "-s"};
  for (const std::string& a : args) appendSpawnerArgument(spawner, a.c_str());
  EXPECT_EQ(runSpawnerAndWait(spawner), 0);
  freeSpawner(spawner);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testsupport::ReadFile(out), "a b||-s|");
  EXPECT_NE(log.find("[Spawner] Creating spawner\n"), std::string::npos);
  EXPECT_NE(log.find("[Spawner] Setting spawner exe to /bin/sh\n"), std::string::npos);
  EXPECT_NE(log.find("[Spawner] Appended argument a b\n"), std::string::npos);
}

TEST(Spawner, The500thEntryIsRefusedAndTheListStaysTerminated) {
  testing::internal::CaptureStdout();
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, "/bin/true");
  std::vector<std::string> args;
  for (int i = 1; i <= 499; ++i) args.push_back("arg" + std::to_string(i));
  // No pointer is taken until args is full, since a push_back that reallocates would move the
  // strings and leave the slots dangling.
  for (const std::string& a : args) appendSpawnerArgument(spawner, a.c_str());
  std::string log = testing::internal::GetCapturedStdout();
  // 498 arguments fit behind the executable; the 499th is the list's 500th entry.
  EXPECT_EQ(log.find("WARNING: couldn't append argument arg498\n"), std::string::npos);
  EXPECT_NE(log.find("[Spawner] WARNING: couldn't append argument arg499\n"), std::string::npos);
  // The executable is in slot 0, so argN lands in slot N and arg498 takes the last usable one.
  EXPECT_STREQ(spawner->slots[498], "arg498");
  EXPECT_EQ(spawner->slots[499], nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(runSpawnerAndWait(spawner), 0);
  testing::internal::GetCapturedStdout();
  freeSpawner(spawner);
}

TEST(Spawner, MissingExecutableFailsWithTheErrorNumber) {
  if (!testsupport::SpawnReportsExecFailure()) {
    GTEST_SKIP() << "posix_spawn here starts a child that exits 127 instead of failing";
  }
  for (bool wait : {true, false}) {
    testing::internal::CaptureStdout();
    Spawner* spawner = createSpawner();
    setSpawnerExe(spawner, "/nonexistent/program");
    int result = wait ? runSpawnerAndWait(spawner) : runSpawner(spawner);
    freeSpawner(spawner);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.find("[Spawner] Error - ret:" + std::to_string(ENOENT) + "\n"),
              std::string::npos)
        << log;
  }
}

TEST(Spawner, RunSpawnerReturnsWithoutWaitingForTheChild) {
  testsupport::TempDir dir;
  std::string marker = dir / "done";
  std::string script = "sleep 0.3; : > " + marker;
  testing::internal::CaptureStdout();
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, "/bin/sh");
  appendSpawnerArgument(spawner, "-c");
  appendSpawnerArgument(spawner, script.c_str());
  EXPECT_EQ(runSpawner(spawner), 0);
  // The script sleeps 0.3 seconds before it creates the marker, so a marker missing here shows
  // that runSpawner did not wait.
  EXPECT_FALSE(testsupport::PathExists(marker));
  freeSpawner(spawner);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Spawner] Success - pid:"), std::string::npos);
  EXPECT_EQ(log.find("Spawn call done"), std::string::npos);
  // The child still runs on its own and finishes later.
  for (int i = 0; i < 100 && !testsupport::PathExists(marker); ++i) usleep(50000);
  EXPECT_TRUE(testsupport::PathExists(marker));
}

}  // namespace
