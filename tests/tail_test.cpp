// The wrapper tail end to end: wrapped executables built from the real launcher and run as an
// ordinary user with "-s". The wrappers are plain launchers (no updater in the tail), so every run
// ends after the property phases; the tests look only at what those phases log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tail_fixtures.h"
#include "support/test_support.h"
#include "tail_writer.h"

namespace {

using namespace std::string_literals;
using tailtest::HasLine;
using tailtest::LoggedLines;

// The log frames its section titles with these lines, so the comparisons need exactly 48
// characters.
const std::string kPlusLine(48, '+');
const std::string kMinusLine(48, '-');

// Each test builds a wrapper at exe_, runs it through Run as a throwaway user and checks the
// logged lines. GoogleTest makes a new fixture object for each test, so folder, user and wrapper
// are not shared between tests.
class TailRun : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a user.
  void SetUp() override { ASSERT_TRUE(user_.ok()); }

  struct Result {
    testsupport::RunResult run;
    std::vector<std::string> lines;
  };

  // Starts exe with "-s" ahead of args. A timeout is a non-fatal failure, so the lines logged up
  // to then still come back for the caller's own checks.
  Result Run(const std::string& exe, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {exe, "-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options = user_.Options();
    options.timeout_seconds = 60;  // a hang shows as timed_out
    Result r;
    r.run = testsupport::RunProcess(argv, options);
    r.lines = LoggedLines(r.run.out);
    EXPECT_FALSE(r.run.timed_out) << r.run.out;
    return r;
  }

  // The lines of both property phases, from the Params marker to the public key.
  static std::vector<std::string> PhaseLines(const Result& r) {
    // Both end lines are part of the result: index 0 is the marker line, which the tests that
    // index into it count on.
    return tailtest::LinesFromTo(r.lines, "[Extractor] Found Params marker. Extracting now...",
                                 "[Extractor] Public key");
  }

  testsupport::TempDir dir_;
  testsupport::ThrowawayUser user_;
  // Initialised from dir_, so it has to be declared after it.
  std::string exe_ = dir_ / "wrapper";
};

// Compares the complete log of both phases, in order, for a wrapper with twelve pairs. An added,
// missing or moved line fails the test, so a change to the launcher's messages has to be repeated
// here.
TEST_F(TailRun, PropertyPhasesLogEveryLine) {
  StaticFieldValues fields = tailtest::PlainLauncherFields();
  // The static field and the update_url pair differ on purpose: the expected log names the pair's
  // URL as the one in use.
  fields.update_url = "D";
  fields.silent_parameter = "/S";
  fields.skip_system_jre = "1";
  fields.repair_parameter = "--repair";
  fields.reinstall_parameter = "--reinstall";
  // These two lengths sit on either side of the cut. 100 characters are logged whole, while 101
  // are logged as the first 99 and "...". The ending "cd" shows that the 100th character is
  // dropped as well.
  const std::string v100(100, 'a');
  const std::string v101 = std::string(99, 'b') + "cd";
  // splash_image appears twice and both entries are handled in turn. "abc" has 3 characters, not a
  // multiple of 4, so decoding fails with size 0; the second has 12 with one "=", which gives 12 /
  // 4 * 3 - 1 = 8 bytes.
  ASSERT_TRUE(tailtest::BuildWrapper(exe_, fields,
                                     {{"update_url", "http://127.0.0.1:9/dyn"},
                                      {"match_versions", "true"},
                                      {"wrapper_autotest", "false"},
                                      {"show_no_ui", "false"},
                                      {"force_spawn", "true"},
                                      {"splash_buffer", "12"},
                                      {"splash_image", "abc"},
                                      {"splash_image", "iVBORw0KGgo="},
                                      {"jre_name", "jre-tail"},
                                      {"hundred", v100},
                                      {"hundred_one", v101},
                                      {"empty", ""}}));
  // "/s" and "--REPAIR" differ in case from the fields "/S" and "--repair" and still count. Silent
  // install becomes 1 although show_no_ui is false. No argument matches "--reinstall", so that
  // switch stays 0.
  Result r = Run(exe_, {"/s", "--REPAIR", "TSPREPARE_FOR_LAUNCH_ONLY"});
  // The lines are matched letter for letter, so spellings such as "deconding" have to stay as the
  // launcher logs them.
  const std::vector<std::string> expected = {
      "[Extractor] Found Params marker. Extracting now...",
      "",
      kPlusLine,
      "+++ Processing 12 dynamic properties",
      kPlusLine,
      "[DynProps] Dynamic Param 0: update_url=[http://127.0.0.1:9/dyn]",
      "[DynProps] Dynamic Update URL: http://127.0.0.1:9/dyn",
      "[DynProps] Dynamic Param 1: match_versions=[true]",
      "[DynProps] Dynamic Param 2: wrapper_autotest=[false]",
      "[DynProps] Dynamic Param 3: show_no_ui=[false]",
      "[DynProps] Dynamic Param 4: force_spawn=[true]",
      "[DynProps] Dynamic Param 5: splash_buffer=[12]",
      "[DynProps] Dynamic Param 6: splash_image=[abc]",
      "[DynProps] Splash Image is abc",
      "[DynProps] Base64 decoding image...",
      "[Extractor] Base64 deconding failed as input_length is not aligned",
      "[DynProps] Decode complete [image size is 0]",
      "[DynProps] Dynamic Param 7: splash_image=[iVBORw0KGgo=]",
      "[DynProps] Splash Image is iVBORw0KGgo=",
      "[DynProps] Base64 decoding image...",
      "[DynProps] Decode complete [image size is 8]",
      "[DynProps] Dynamic Param 8: jre_name=[jre-tail]",
      "[DynProps] JRE name from dynamic launch properties is jre-tail",
      "[DynProps] Dynamic Param 9: hundred=[" + v100 + "]",
      "[DynProps] Dynamic Param 10: hundred_one=[" + std::string(99, 'b') + "...]",
      "[DynProps] Dynamic Param 11: empty=[]",
      kMinusLine,
      "--- End: Processing dynamic properties",
      kMinusLine,
      "[Extractor] This is an elevated run purely to prepare an installation. Will not show UI or "
      "launch an app",
      "",
      kPlusLine,
      "+++ Start: Extracting wrapper tail",
      kPlusLine,
      "[Extractor] Found tail marker",
      "[Extractor] Required Java version 1.8",
      "[Extractor] Skipping System JRE",
      "[Extractor] Will use Dynamic Update URL: http://127.0.0.1:9/dyn",
      "[Extractor] Silent install is 1",
      "[Extractor] Repair install is 1",
      "[Extractor] Reinstall is 0",
      kMinusLine,
      "--- End: Extracting tail",
      kMinusLine,
      "[Extractor] Setting up static properties",
      "[Extractor] Public key length 0 (no public key)",
  };
  EXPECT_EQ(PhaseLines(r), expected) << r.run.out;
  // When the run goes on to the install decision, the dynamic URL gets its slash there.
  for (const std::string& line : r.lines) {
    // The line is checked if it appears, but its absence is no failure, since the run may end
    // before the install decision.
    if (line.rfind("[Extractor] Update URL is now", 0) == 0) {
      EXPECT_EQ(line, "[Extractor] Update URL is now 'http://127.0.0.1:9/dyn/'");
    }
  }
}

// One wrapper serves all cases: RewriteParams replaces its pairs before each run while the static
// fields stay as built.
TEST_F(TailRun, SwitchesAreSettledByTheCommandLineAndTheParams) {
  StaticFieldValues fields = tailtest::PlainLauncherFields();
  fields.silent_parameter = "/S";
  fields.repair_parameter = "--Repair";
  ASSERT_TRUE(tailtest::BuildWrapper(exe_, fields, {}));
  // Each case gives the pairs, the arguments and the expected value of the three switches.
  // "/Silent" begins with "/S" but leaves silent at 0, so the whole argument is compared, without
  // regard to case. The value of a pair does depend on case: "true" switches reinstall on, while
  // "TRUE" leaves repair off.
  struct Case {
    std::vector<ParamPair> params;
    std::vector<std::string> args;
    int silent, repair, reinstall;
  } cases[] = {
      {{}, {"/s"}, 1, 0, 0},
      {{}, {"/Silent", "--repair"}, 0, 1, 0},
      {{{"show_no_ui", "false"}}, {}, 0, 0, 0},
      {{{"show_no_ui", "true"}, {"reinstall", "true"}}, {}, 1, 0, 1},
      {{{"repair", "TRUE"}}, {""}, 0, 0, 0},  // values are compared exactly
  };
  for (const Case& c : cases) {
    std::string error;
    // A failed rewrite has to end the test, or the run would be judged against the pairs of an
    // earlier case.
    ASSERT_TRUE(RewriteParams(exe_, c.params, &error)) << error;
    Result r = Run(exe_, c.args);
    std::string context = r.run.out;
    EXPECT_TRUE(HasLine(r.lines, "[Extractor] Silent install is " + std::to_string(c.silent)))
        << context;
    EXPECT_TRUE(HasLine(r.lines, "[Extractor] Repair install is " + std::to_string(c.repair)))
        << context;
    EXPECT_TRUE(HasLine(r.lines, "[Extractor] Reinstall is " + std::to_string(c.reinstall)))
        << context;
  }
}

TEST_F(TailRun, EmptySilentParameterNeverMatchesAndNoPairsMeansNoDynamicProperties) {
  ASSERT_TRUE(tailtest::BuildWrapper(exe_, tailtest::PlainLauncherFields(), {}));
  // Passes one empty argument, which must not switch silent install on.
  Result r = Run(exe_, {""});
  std::vector<std::string> lines = PhaseLines(r);
  // Guards the indexes below, since reading past the end of a short log would be undefined. The
  // layout is marker, blank line, plus line, title at 3, plus line, and then at 5 the minus line
  // that follows directly when there are no pairs.
  ASSERT_GE(lines.size(), 8u) << r.run.out;
  EXPECT_EQ(lines[3], "+++ Processing 0 dynamic properties");
  EXPECT_EQ(lines[5], kMinusLine);  // the section ends at once
  EXPECT_TRUE(HasLine(lines, "[Extractor] Silent install is 0"));
  EXPECT_TRUE(HasLine(lines, "[Extractor] Will use Static Update URL: http://127.0.0.1:9/updates"));
}

// Runs one key that imports and one that does not. In both cases the length and the hex text are
// logged before the import result, so those checks are shared.
TEST_F(TailRun, SignaturePublicKeyIsImported) {
  struct Case {
    std::string hex;
    bool imported;
  } cases[] = {{tailtest::kTestPublicKeyHex, true}, {"30820222", false}};
  for (const Case& c : cases) {
    StaticFieldValues fields = tailtest::PlainLauncherFields();
    fields.public_key = c.hex;
    ASSERT_TRUE(tailtest::BuildWrapper(exe_, fields, {}));
    Result r = Run(exe_);
    // The range ends at "Public Key: " with a capital K, the line that carries the import result.
    std::vector<std::string> lines = tailtest::LinesFromTo(
        r.lines, "[Extractor] Setting up static properties", "[Extractor] Public Key: ");
    ASSERT_GE(lines.size(), 4u) << r.run.out;
    // Two hex digits make one byte, so the eight digits of the second case are logged as length 4.
    EXPECT_EQ(lines[1], "[Extractor] Processed public key of length " +
                            std::to_string(c.hex.size() / 2));
    EXPECT_EQ(lines[2], "[Extractor] Hex: " + c.hex);
    if (c.imported) {
      // A successful import logs just the start line, the length, the hex text and the result. A
      // failed one has the error line in between, which is why the other branch looks at
      // lines.back() instead of a fixed index.
      EXPECT_EQ(lines.size(), 4u);
      // The printed value is not known beforehand; it must only differ from zero.
      EXPECT_NE(lines[3], "[Extractor] Public Key: 00000000");
    } else {
      // Printed without the log prefix, straight to standard output.
      EXPECT_TRUE(HasLine(lines, "ERROR - unable to import public key.")) << r.run.out;
      EXPECT_EQ(lines.back(), "[Extractor] Public Key: 00000000");
    }
  }
}

// The wrapper holds the tail marker and its fields but no Params block. As the Params phase comes
// first, its failure has to end the run with status 1 before the tail, present though it is, gets
// looked at.
TEST_F(TailRun, MissingParamsMarkerEndsTheRunBeforeTheTail) {
  ASSERT_TRUE(tailtest::BuildRawWrapper(
      exe_, TailMarkerBytes() + EncodeStaticFields(tailtest::PlainLauncherFields())));
  Result r = Run(exe_);
  EXPECT_EQ(r.run.exit_status, 1);
  EXPECT_TRUE(HasLine(r.lines, "Could not find marker: Params")) << r.run.out;
  EXPECT_FALSE(HasLine(r.lines, "+++ Start: Extracting wrapper tail"));
  EXPECT_FALSE(HasLine(r.lines, "[Extractor] Found tail marker"));
}

// A search that gives up a partial match and goes on behind it would miss a marker that starts
// inside it. Looking for "ab" in "aab", the second "a" breaks the first match and is itself the
// start of the real one.
TEST_F(TailRun, MarkersBehindPartialCopiesOfThemselvesAreFound) {
  std::string region;
  std::string error;
  // The value "found" comes back in the log, which shows that the block behind the marker was read
  // and not merely that the marker was seen.
  ASSERT_TRUE(EncodeParamsRegion({{"jre_name", "found"}}, &region, &error)) << error;
  const std::string fields = EncodeStaticFields(tailtest::PlainLauncherFields());
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      // An image that ends in the marker's first byte, and the Params marker found by the scan
      // (bytes behind the trailer defeat the check at the end of the file).
      {"first bytes", "\x1d"s + TailMarkerBytes() + fields + "\x59" + EncodeParamsBlock(region) +
                          "appended"},
      {"longer prefixes", TailMarkerBytes().substr(0, 64) + TailMarkerBytes() + fields +
                              ParamsMarkerBytes().substr(0, 63) + EncodeParamsBlock(region)},
  };
  // Both markers are checked in each case: the jre_name line needs the Params block, and the
  // public key line is reached after the tail's fields.
  for (const Case& c : cases) {
    ASSERT_TRUE(tailtest::BuildRawWrapper(exe_, c.raw));
    Result r = Run(exe_);
    EXPECT_TRUE(HasLine(r.lines, "[DynProps] JRE name from dynamic launch properties is found"))
        << c.name << "\n" << r.run.out;
    EXPECT_TRUE(HasLine(r.lines, "[Extractor] Found tail marker")) << c.name;
    EXPECT_TRUE(HasLine(r.lines, "[Extractor] Public key length 0 (no public key)")) << c.name;
  }
}

// Damaged executables: each ends with status 1 and a line that says what is wrong, never a hang.
TEST_F(TailRun, DamagedLayoutsEndWithAClearError) {
  const StaticFieldValues plain = tailtest::PlainLauncherFields();
  const std::string tail = TailMarkerBytes() + EncodeStaticFields(plain);
  // Wraps a hand-written region, so that counts and pairs can disagree in ways EncodeParamsRegion
  // is not asked to produce. Padding brings it to full size, so the region itself is not cut
  // short. EXPECT is used because GoogleTest's fatal ASSERT macros cannot stand in a function that
  // returns a value.
  auto params = [](const std::string& raw) {
    std::string region, error;
    EXPECT_TRUE(PadParamsRegion(raw, &region, &error)) << error;
    return EncodeParamsBlock(region);
  };
  // Builds a complete layout from f and pairs, so that a single oversized value is what the
  // launcher has to complain about.
  auto with_fields = [&](StaticFieldValues f, std::vector<ParamPair> pairs) {
    std::string region, error;
    EXPECT_TRUE(EncodeParamsRegion(pairs, &region, &error)) << error;
    return TailMarkerBytes() + EncodeStaticFields(f) + EncodeParamsBlock(region);
  };
  StaticFieldValues long_skip = plain;
  // Two characters and their NUL make three bytes, one more than the field's 2.
  long_skip.skip_system_jre = "11";
  StaticFieldValues long_url = plain;
  long_url.update_url = "http://127.0.0.1/" + std::string(4999 - 17, 'u');

  // The s suffix keeps the NUL bytes inside the literals; without it a string would end at its
  // first NUL. In "App\0001" the escape takes three octal digits, so it is a NUL followed by the
  // digit 1.
  struct Case {
    const char* name;
    std::string raw;
    std::string error_line;
  } cases[] = {
      {"params cut off", tail + ParamsMarkerBytes() + "3\0a\0b\0c\0"s,
       "[Extractor] The Params block ends before the field \"Param Value\""},
      {"tail cut off", params("0\0"s) + TailMarkerBytes() + "App\0001\0\0"s,
       "[Extractor] The wrapper tail ends before the field \"GU Version\""},
      {"negative count", tail + params("-2\0"s),
       "[Extractor] The Params block is damaged: its count of -2 pairs is not between 0 and "
       "102400"},
      {"count beyond the region", tail + params("999999999\0"s),
       "[Extractor] The Params block is damaged: its count of 999999999 pairs is not between 0 "
       "and 102400"},
      {"count larger than the pairs", tail + params("5\0a\0b\0"s),
       "[Extractor] The Params block is damaged: pair 1 of its 5 has no property name (it holds "
       "fewer pairs than its count)"},
      {"count field too long", tail + params(std::string(45, '1') + '\0'),
       "[Extractor] The Params block is damaged: the field \"Params Count\" is longer than its "
       "40 bytes"},
      {"value too long", tail + params("1\0name\0"s + std::string(200000, 'x') + '\0'),
       "[Extractor] The Params block is damaged: the field \"Param Value\" is longer than its "
       "200000 bytes"},
      {"static field too long", with_fields(long_skip, {}),
       "[Extractor] The wrapper tail is damaged: the field \"Skip System JRE\" is longer than "
       "its 2 bytes"},
      {"jre_name too long", with_fields(plain, {{"jre_name", std::string(5000, 'j')}}),
       "[DynProps] The JRE name from the Params block has 5000 characters, more than the 4999 a "
       "JRE name can have"},
      {"update URL without room for its slash", with_fields(long_url, {}),
       "[Extractor] The Update URL of 4999 characters has no room for its closing \"/\""},
  };
  // In "params cut off" the count is 3, but the bytes end after the pair a, b and the name c, so a
  // value is missing. In "count larger than the pairs" the count is 5 with one pair given; pairs
  // are numbered from 0, so pair 1 is the first without a name. "tail cut off" puts an empty
  // Params block in front, which lets the run get as far as the tail.
  for (const Case& c : cases) {
    ASSERT_TRUE(tailtest::BuildRawWrapper(exe_, c.raw));
    Result r = Run(exe_);
    // Non-fatal checks let the remaining cases run, and c.name tells which one failed.
    EXPECT_EQ(r.run.exit_status, 1) << c.name;
    EXPECT_TRUE(HasLine(r.lines, c.error_line)) << c.name << "\n" << r.run.out;
  }
}

// Either value alone is below the 200000 bytes a Param Value may take, so the pairs are read
// without complaint. Together with their names they exceed the property block of 200000 bytes, so
// first goes in and second is dropped.
TEST_F(TailRun, AFullPropertyBlockStopsAddingWithALoggedErrorAndTheRunGoesOn) {
  ASSERT_TRUE(tailtest::BuildWrapper(
      exe_, tailtest::PlainLauncherFields(),
      {{"first", std::string(100000, 'f')}, {"second", std::string(100000, 's')}}));
  Result r = Run(exe_);
  EXPECT_TRUE(HasLine(r.lines,
                      "[Extractor] ERROR - property block of 200000 bytes is full; dropping "
                      "property tsdyna_second and every later one"))
      << r.run.out;
  // This line comes from the end of the static phase, so it shows that the full block did not stop
  // the run.
  EXPECT_TRUE(HasLine(r.lines, "[Extractor] Public key length 0 (no public key)"));
}

// Reads the launcher file as bytes and starts no process, so it needs no fixture.
TEST(LauncherImage, HoldsNeitherMarkerAsAContiguousRun) {
  // A marker is found by its first occurrence, so one inside the launcher's own image would hide
  // every tail appended to it.
  const std::string image = testsupport::ReadFile(testsupport::LauncherPath());
  // An empty or truncated read would pass both searches below without proving anything, so the
  // size is checked first.
  ASSERT_GT(image.size(), 10000u);
  EXPECT_EQ(image.find(TailMarkerBytes()), std::string::npos);
  EXPECT_EQ(image.find(ParamsMarkerBytes()), std::string::npos);
}

}  // namespace
