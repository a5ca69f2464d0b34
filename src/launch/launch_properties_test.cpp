/*
 * Runs the launch properties and LSO functions against real files in temporary folders and
 * compares three results: the entries of the block, the bytes on disk and the captured log.
 * Entries turns a block into a list of strings, names and values alternating, so that expectations
 * can be written in order. ReadLso wraps one whole LSO read and hands back copies of everything it
 * produced. The log is part of what is checked, so the calls under test run between starting and
 * ending a capture of standard output.
 */
#include "launch/launch_properties.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "launch_file_writer.h"
#include "support/paths.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::TempDir;

// A literal's bytes with its embedded NULs, without the terminating one.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // The length is passed because a construction from the pointer alone would stop at the first
  // embedded NUL. N counts the terminating NUL too: "a\0b" is an array of 4 and yields 3 bytes.
  return std::string(text, N - 1);
}

// The block's entries, in order (the empty-value mark kept as it is).
std::vector<std::string> Entries(const PropertyBlock* block) {
  std::vector<std::string> entries;
  size_t length = BlockLength(block);
  size_t start = 0;
  // The last entry has no NUL behind it, so the loop takes one extra step at i == length to
  // collect it. With the bytes a, NUL, b the length is 3: "a" is added at i = 1, "b" at i = 3.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || block->bytes[i] == '\0') {
      // An empty piece in front of a NUL is kept, so a lost value would show up in a comparison.
      // An empty piece at the very end is not an entry, which makes an empty block give an empty
      // list.
      if (i > start || i < length) entries.emplace_back(block->bytes + start, i - start);
      start = i + 1;
    }
  }
  return entries;
}

// Holds one dynamic and one static property, so both name prefixes occur, four strings in all. Its
// dynamic jre_name must survive next to the static jre_name that addLaunchProperties adds. The
// caller destroys the block.
PropertyBlock* RunBlock() {
  PropertyBlock* block = CreatePropertyBlock();
  AddDynamicProperty(block, "jre_name", "jre");
  AddStaticProperty(block, "app_name", "My App");
  return block;
}

// The cases cover the condition for the dynamic URL: field "D" with a URL adds both entries, "D"
// without one adds only the static entry, and any other field leaves a given URL unused.
TEST(LaunchProperties, AddsTheLaunchEntriesBehindTheRunsBlock) {
  PropertyBlock* run = RunBlock();
  struct Case {
    const char* field;
    const char* dynamic;
    std::vector<std::string> expected;
  } cases[] = {
      {"D", "http://127.0.0.1/u/",
       {"tsdyna_jre_name", "jre", "tsstat_app_name", "My App", "tsstat_update_url", "D",
        "tsdyna_update_url", "http://127.0.0.1/u/", "tsstat_app_dir", "/m/gu",
        "tsstat_jre_name", "jre8", "tsstat_launched_from_dynprops", "/bin/app"}},
      {"D", nullptr,
       {"tsdyna_jre_name", "jre", "tsstat_app_name", "My App", "tsstat_update_url", "D",
        "tsstat_app_dir", "/m/gu", "tsstat_jre_name", "jre8", "tsstat_launched_from_dynprops",
        "/bin/app"}},
      {"http://x/", "http://127.0.0.1/u/",
       {"tsdyna_jre_name", "jre", "tsstat_app_name", "My App", "tsstat_update_url", "http://x/",
        "tsstat_app_dir", "/m/gu", "tsstat_jre_name", "jre8", "tsstat_launched_from_dynprops",
        "/bin/app"}},
  };
  // All cases start from the same run block, so an entry leaking into it from one case would also
  // break the expected list of the next.
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    PropertyBlock* block = addLaunchProperties(run, c.field, c.dynamic, "/m/gu", "jre8", "/bin/app");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Entries(block), c.expected) << c.field;
    EXPECT_NE(log.find("[Extractor] Creating launch properties\n"), std::string::npos);
    DestroyPropertyBlock(block);
  }
  // The run's own block is left as it was.
  EXPECT_EQ(Entries(run).size(), 4u);
  DestroyPropertyBlock(run);
}

TEST(LaunchProperties, FileHoldsTheBlockWithEmptyMarksAndNoTrailingNul) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "unrestricted"));
  PropertyBlock* run = RunBlock();
  // One empty value comes from the run's block and another from the empty update_url below, so the
  // mark is checked for copied and for added entries.
  AddStaticProperty(run, "empty", "");
  testing::internal::CaptureStdout();
  PropertyBlock* block = addLaunchProperties(run, "", nullptr, dir.path().c_str(), "jre", "/a");
  char* path = writeLaunchProperties(dir.path().c_str(), block);
  std::string log = testing::internal::GetCapturedStdout();
  std::string content = testsupport::ReadFile(path);
  // Built in pieces because the folder's path is known only at run time. Bytes drops the NUL after
  // "/a", which matches a file that ends with its last value.
  std::string expected =
      Bytes("tsdyna_jre_name\0jre\0tsstat_app_name\0My App\0tsstat_empty\0\x04\0") +
      Bytes("tsstat_update_url\0\x04\0tsstat_app_dir\0") + dir.path() +
      Bytes("\0tsstat_jre_name\0jre\0tsstat_launched_from_dynprops\0/a");
  EXPECT_EQ(content, expected);
  EXPECT_NE(content.back(), '\0');
  // The final 3 is the number of directory entries in dir: ".", ".." and "unrestricted".
  EXPECT_TRUE(std::regex_match(std::string(path), std::regex(dir.path() +
                                                             R"(/unrestricted/TSLaunchProperties-\d+-3)")))
      << path;
  // The logged length must equal the size of the file, so a short write or an extra NUL would fail
  // here.
  EXPECT_NE(log.find("[Extractor] Writing launch properties to " + std::string(path) +
                     " (length: " + std::to_string(content.size()) + ")\n"),
            std::string::npos);
  EXPECT_NE(log.find("[Extractor] Finished writing launch properties file\n"), std::string::npos);
  free(path);
  DestroyPropertyBlock(block);
  DestroyPropertyBlock(run);
}

// In an install for all users anyone may create files in "unrestricted", and the plain names can
// be foreseen: links planted under the coming names must not make the start fail (nor be written
// through). The retry takes a name no one can guess.
TEST(LaunchProperties, NamesTakenInAdvanceAreSteppedAround) {
  TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "unrestricted"));
  TempDir elsewhere;  // not in dir: the name counts dir's entries
  const std::string victim = elsewhere / "victim";
  ASSERT_TRUE(testsupport::WriteFile(victim, "root's"));
  const unsigned long now = ClockMs();
  // The name contains the clock's milliseconds at the time of writing, which the test cannot know
  // exactly, so it occupies the names of the next three seconds. The links lie inside
  // "unrestricted" and leave the count of dir's own entries at 3.
  for (unsigned long ms = now; ms < now + 3000; ++ms) {
    const std::string name = dir / ("unrestricted/TSLaunchProperties-" + std::to_string(ms) + "-3");
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  }
  PropertyBlock* run = RunBlock();
  testing::internal::CaptureStdout();
  PropertyBlock* block = addLaunchProperties(run, "", nullptr, dir.path().c_str(), "jre", "/a");
  char* path = writeLaunchProperties(dir.path().c_str(), block);
  testing::internal::GetCapturedStdout();
  // The 16 hex digits appear only on a retry after EEXIST, so this match also proves that the
  // first attempt met a planted link.
  EXPECT_TRUE(std::regex_match(
      std::string(path),
      std::regex(dir.path() + R"(/unrestricted/TSLaunchProperties-\d+-3-[0-9a-f]{16})")))
      << path;
  // The link's target exists and could be opened for writing, so unchanged content shows that no
  // attempt followed a link.
  EXPECT_EQ(testsupport::ReadFile(victim), "root's");
  free(path);
  DestroyPropertyBlock(block);
  DestroyPropertyBlock(run);
}

TEST(LaunchPropertiesDeathTest, UnwritableFolderEndsTheRunWith99AfterTheRetries) {
  TempDir dir;  // no "unrestricted" folder
  PropertyBlock* block = RunBlock();
  // At the default of 500 ms the five retries would hold the test up for 2.5 seconds.
  g_launch_retry_pause_ms = 0;
  // writeLaunchProperties ends the process, so it runs in a child. If it returned instead, exit(0)
  // would give a status other than 99 and fail the test. The empty pattern accepts any error
  // output.
  EXPECT_EXIT(
      {
        writeLaunchProperties(dir.path().c_str(), block);
        exit(0);
      },
      testing::ExitedWithCode(99), "");
  DestroyPropertyBlock(block);
}

// Holds copies only, so a result stays valid after its block and list are gone.
struct LsoRun {
  std::vector<std::string> options;
  std::vector<std::string> block;
  std::string log;
};

// Block and list start empty, so whatever they hold afterwards was added by readLsoOptions.
LsoRun ReadLso(const char* path) {
  LsoRun run;
  PropertyBlock* block = CreatePropertyBlock();
  LaunchList options("JVM options");
  testing::internal::CaptureStdout();
  readLsoOptions(path, &options, block);
  run.log = testing::internal::GetCapturedStdout();
  // at() points into the list, which ends with this function; emplace_back makes strings of their
  // own.
  for (int i = 0; i < options.count(); ++i) run.options.emplace_back(options.at(i));
  run.block = Entries(block);
  DestroyPropertyBlock(block);
  return run;
}

TEST(LsoOptions, EntriesBecomeJvmOptionsAndProperties) {
  TempDir dir;
  std::string path = dir / "JRE-LastSuccessfulOptions-Tessarin-jre-8-complete";
  // 2 + 148 = 150 bytes: over the 99 that the log shows, yet well within the 1024-byte entry
  // buffer, so only the log line is cut.
  std::string long_option = "-D" + std::string(148, 'v');
  std::string error;
  ASSERT_TRUE(WriteLsoFile(path, {"-Xmx512m", long_option}, &error)) << error;
  LsoRun run = ReadLso(path.c_str());
  EXPECT_EQ(run.options, (std::vector<std::string>{"-Xmx512m", long_option}));
  EXPECT_EQ(run.block, (std::vector<std::string>{"tsstat_jvm_options_count", "2",
                                                 "tsstat_jvm_options_0", "-Xmx512m",
                                                 "tsstat_jvm_options_1", long_option}));
  EXPECT_NE(run.log.find("[Extractor] Found 2 JVM Options\n"), std::string::npos);
  EXPECT_NE(run.log.find("[Extractor] Launch Prop: jvm_options_0 = -Xmx512m\n"), std::string::npos);
  // A value over 99 bytes is logged cut, and stored whole.
  EXPECT_NE(run.log.find("[Extractor] Launch Prop: jvm_options_1 = " + long_option.substr(0, 99) +
                         "...\n"),
            std::string::npos);
}

// An LSO file without options still leaves its count in the block, unlike a missing file, which
// leaves nothing.
TEST(LsoOptions, CountZeroAddsOnlyTheCount) {
  TempDir dir;
  std::string path = dir / "lso";
  std::string error;
  ASSERT_TRUE(WriteLsoFile(path, {}, &error));
  LsoRun run = ReadLso(path.c_str());
  EXPECT_TRUE(run.options.empty());
  EXPECT_EQ(run.block, (std::vector<std::string>{"tsstat_jvm_options_count", "0"}));
}

TEST(LsoOptions, MissingFileOrNoPrivateJreAddNothing) {
  TempDir dir;
  LsoRun missing = ReadLso((dir / "none").c_str());
  EXPECT_TRUE(missing.options.empty());
  EXPECT_TRUE(missing.block.empty());
  EXPECT_NE(missing.log.find("JRE LSO file does not exist\n"), std::string::npos);
  // Retries are meant for a file that exists but cannot be opened; a missing one must be reported
  // without any pause.
  EXPECT_EQ(missing.log.find("Retrying"), std::string::npos);

  LsoRun none = ReadLso(nullptr);
  EXPECT_TRUE(none.block.empty());
  EXPECT_NE(none.log.find("Not a private JRE (no need to check for LSO file)\n"),
            std::string::npos);
  // A null path has to return before the line that logs the path, and before the open.
  EXPECT_EQ(none.log.find("Reading"), std::string::npos);
}

TEST(LsoOptions, ACountBeyondTheFileStopsAtItsEnd) {
  TempDir dir;
  std::string path = dir / "lso";
  // The first turn reads "-Da"; the second finds the end of the file with empty text and stops,
  // hence "after 1 of" in the log.
  ASSERT_TRUE(testsupport::WriteFile(path, Bytes("4000000000\0-Da\0")));
  LsoRun run = ReadLso(path.c_str());
  EXPECT_EQ(run.options, (std::vector<std::string>{"-Da"}));
  // The count converts as a long: where long has 32 bits it saturates at its largest value.
  const long count = 4000000000LL > LONG_MAX ? LONG_MAX : static_cast<long>(4000000000LL);
  EXPECT_NE(run.log.find("LSO file ends after 1 of " + std::to_string(count) + " options"),
            std::string::npos)
      << run.log;
}

TEST(LaunchList, RefusesTheEntryBeyondItsCapacity) {
  LaunchList list("things");
  testing::internal::CaptureStdout();
  for (int i = 0; i < kLaunchListCapacity; ++i) ASSERT_TRUE(list.Add("x"));
  // Entry 1001 must be refused without changing the count, and the log must name both the list and
  // the dropped entry.
  EXPECT_FALSE(list.Add("one too many"));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(list.count(), kLaunchListCapacity);
  EXPECT_NE(log.find("Too many things (at most 1000), dropping one too many"), std::string::npos);
}

}  // namespace
