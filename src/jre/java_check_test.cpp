/*
 * Exercises the version parsing, the child run of a java path and the comparison with a required
 * version. The parser gets fixed texts; the other tests start a real executable, either a shell
 * script written into a temporary folder that prints a chosen version line, or the first java
 * found on PATH. The result passes through the same path each time: captured output, first quoted
 * text, leading digits of the major version.
 */
#include "jre/java_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::TempDir;

// A stand-in java that prints the given version text on standard error, as the real one does.
std::string FakeJava(const TempDir& dir, const std::string& folder, const std::string& version_text) {
  std::string bin = dir / folder;
  EXPECT_TRUE(testsupport::MakeDirs(bin));
  std::string java = bin + "/java";
  // The script exits with 3 unless its first argument is -version, so a wrong argument vector
  // shows up as version "0". version_text sits between single quotes in the script and must not
  // contain one itself.
  EXPECT_TRUE(testsupport::WriteFile(
      java, "#!/bin/sh\n[ \"$1\" = -version ] || exit 3\nprintf '%s\\n' '" + version_text + "' >&2\n",
      0755));
  return java;
}

// The real runtime on this machine, found along PATH.
std::string RealJava() {
  const char* path = getenv("PATH");
  std::string entries = path == nullptr ? "" : path;
  size_t start = 0;
  // With "/a:/b" start takes the values 0, 3 and 6, and 6 is past the size of 5, which ends the
  // loop. The "<=" lets an empty PATH or an empty last entry still be tried, as "/java".
  while (start <= entries.size()) {
    size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    std::string candidate = entries.substr(start, end - start) + "/java";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A leading "1." is skipped, so "1.8.0_45" gives 8, while "21-ea" stops at the dash. "1." and
// "abc" leave no digits at the reading position and give "0".
TEST(JavaCheck, MajorVersionOfOldAndNewVersionStrings) {
  struct Case {
    const char* output;
    const char* major;
  } cases[] = {
      {"java version \"1.8.0_45\"\nJava(TM) SE Runtime Environment", "8"},
      {"java version \"1.6.0\"", "6"},
      {"openjdk version \"11.0.2\" 2019-01-15", "11"},
      {"openjdk version \"17\" 2021-09-14", "17"},
      {"openjdk version \"21-ea\" 2023-09-19", "21"},
      {"openjdk version \"9\"", "9"},
      {"no quote here 1.8.0", "0"},
      {"version \"abc\"", "0"},
      {"version \"1.\"", "0"},
      {"", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(MajorJavaVersion(c.output), c.major) << c.output;
}

TEST(JavaCheck, RunsTheJavaPathWithoutAShell) {
  TempDir dir("tessarin-java");
  // Quotes, blanks and a command substitution in the folder name stay part of the path.
  std::string java = FakeJava(dir, "it's \"a\" $(touch pwned) jre/bin", "openjdk version \"21-ea\"");
  EXPECT_EQ(JavaCheck(java.c_str()), "21");
  // Had a shell expanded the folder name, touch would have left its file in the current folder,
  // hence the second check with a relative path.
  EXPECT_FALSE(testsupport::PathExists(dir / "pwned"));
  EXPECT_FALSE(testsupport::PathExists("pwned"));
  EXPECT_EQ(JavaCheck((dir / "no/such/java").c_str()), "0");
}

TEST(JavaCheck, RealRuntimeReportsItsMajorVersion) {
  std::string java = RealJava();
  ASSERT_FALSE(java.empty()) << "no java on PATH";
  // This holds only where the first java on PATH is a Java 17.
  EXPECT_EQ(JavaCheck(java.c_str()), "17");
}

TEST(JavaCheck, VersionIsSufficientFromTheRequiredMajorVersionOn) {
  TempDir dir("tessarin-java");
  std::string java8 = FakeJava(dir, "jre8/bin", "java version \"1.8.0_45\"");
  std::string java11 = FakeJava(dir, "jre11/bin", "openjdk version \"11.0.2\"");
  // An equal major version is enough. An empty, non-numeric or null requirement reads as 0, which
  // any found version meets.
  struct Case {
    const std::string* java;
    const char* required;
    bool sufficient;
  } cases[] = {
      {&java8, "7", true},   {&java8, "8", true},    {&java8, "9", false},
      {&java11, "8", true},  {&java11, "11", true},  {&java11, "17", false},
      {&java11, "", true},   {&java11, "abc", true}, {&java11, nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isJavaVersionSufficient(c.java->c_str(), c.required), c.sufficient)
        << *c.java << " vs " << (c.required == nullptr ? "(none)" : c.required);
  }
  // A runtime that cannot be run counts as version 0, which is below 1.
  EXPECT_FALSE(isJavaVersionSufficient((dir / "missing/java").c_str(), "1"));
}

}  // namespace
