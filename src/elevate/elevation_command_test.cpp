/*
 * Checks the utility table, the escaping and the finished argument vectors without asking for
 * elevation. Most tests walk a table of cases and compare whole results, so an element that is
 * added, dropped or moved shows up as a failure. One test hands escaped text to a real shell,
 * which checks the escaping against actual splitting and not only against expected strings.
 * Refusals are checked together with the promise that outputs keep their earlier contents.
 */
#include "elevate/elevation_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

// Looks a row up by name, so the cases don't depend on table positions. ADD_FAILURE doesn't stop
// the test, and a reference has to be returned, so an unknown name records the failure and falls
// back to the first row.
const ElevationUtility& Utility(const std::string& name) {
  for (const ElevationUtility& utility : kElevationUtilities) {
    if (name == utility.name) return utility;
  }
  ADD_FAILURE() << "no utility " << name;
  return kElevationUtilities[0];
}

// The order of the probes matters because ChooseUtility takes the first row whose probe succeeds;
// moving a row changes which utility a machine with several of them uses.
TEST(ElevationUtilities, AreProbedInPreferenceOrderWithTheirFailureStatuses) {
  std::vector<std::string> probes;
  for (const ElevationUtility& utility : kElevationUtilities) probes.push_back(utility.probe);
  EXPECT_EQ(probes, (std::vector<std::string>{"which gksudo", "which kdesudo", "which beesu",
                                              "which pkexec"}));
  struct Case {
    const char* utility;
    int status;
    bool failure;
  };
  // Statuses are judged per utility: 126 is a refusal from pkexec but not from gksudo, and 1 is
  // the reverse. The cases with 0 cover both kinds of row, one with a filler 0 and one without.
  for (const Case& c :
       {Case{"gksudo", 1, true}, Case{"kdesudo", 1, true}, Case{"beesu", 1, true},
        Case{"gksudo", 126, false}, Case{"gksudo", 0, false}, Case{"pkexec", 126, true},
        Case{"pkexec", 127, true}, Case{"pkexec", 1, false}, Case{"pkexec", 0, false}}) {
    EXPECT_EQ(IsFailureStatus(Utility(c.utility), c.status), c.failure)
        << c.utility << " " << c.status;
  }
}

TEST(EscapeForCommandText, PutsABackslashBeforeEverythingAShellWouldInterpret) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Each blank gets its own backslash, so two blanks in a row survive as two. The empty text stays
  // empty here; a caller that joins words has to quote it itself.
  for (const Case& c : {Case{"a b", "a\\ b"}, Case{"two  blanks", "two\\ \\ blanks"},
                        Case{"/opt/my-app_1.2/run,x@y+z%:", "/opt/my-app_1.2/run,x@y+z%:"},
                        Case{"caf\xc3\xa9", "caf\xc3\xa9"}, Case{"", ""},
                        Case{"$(id);`id`|&", "\\$\\(id\\)\\;\\`id\\`\\|\\&"},
                        Case{"'\"\\", "\\'\\\"\\\\"}, Case{"a\tb", "a\\\tb"},
                        Case{"*?[x]{y}~#!=^<>", "\\*\\?\\[x\\]\\{y\\}\\~\\#\\!\\=\\^\\<\\>"}}) {
    std::string out = "unchanged";
    ASSERT_TRUE(EscapeForCommandText(c.text, &out)) << c.text;
    EXPECT_EQ(out, c.escaped) << c.text;
  }
  std::string out = "unchanged";
  // The text before the line break has already been processed when the refusal comes, so this also
  // shows that no partial result reaches the output.
  EXPECT_FALSE(EscapeForCommandText("line\nbreak", &out));
  EXPECT_EQ(out, "unchanged");
}

// The escaped words, joined into one text and split again by a real shell (with its expansions:
// a stricter reader than the utilities' own splitting), give back exactly the original words.
TEST(EscapeForCommandText, SurvivesAShellSplitUnchanged) {
  const std::vector<std::string> words = {
      "plain",         "with blank", "$HOME",    "$(touch /tmp/never)",
      "`id`",          "a;b&&c||d",  "'single'", "\"double\"",
      "back\\slash",   "*",          "~root",    "#comment",
      "tab\there",     "{a,b}",      "",         "-s",
      "caf\xc3\xa9 ok"};
  std::string text;
  for (const std::string& word : words) {
    std::string escaped;
    ASSERT_TRUE(EscapeForCommandText(word, &escaped));
    if (!text.empty()) text += ' ';
    // An empty word escapes to nothing and would vanish between two blanks when the text is split,
    // so it is written as a pair of quotes to keep its place in the list.
    text += escaped.empty() ? "''" : escaped;
  }
  std::string output;
  // The text arrives as $1, since "sh" fills $0. The outer shell puts it into the eval string, and
  // eval then parses it once, as a splitter would. The "--" keeps set from reading words as its
  // own options, and printf repeats its format for each word, giving one line per word.
  ASSERT_EQ(
      RunProgramCapture({"/bin/sh", "-c", "eval \"set -- $1\"; printf '%s\\n' \"$@\"", "sh", text},
                        &output, false),
      0);
  std::string expected;
  for (const std::string& word : words) expected += word + "\n";
  EXPECT_EQ(output, expected);
}

// The launcher's path and one argument hold a blank, so a command shows at once whether its
// elements were escaped; "-s" shows that an ordinary option passes through unaltered.
ElevationRequest Request(ElevationPurpose purpose) {
  ElevationRequest request;
  request.utility_path = "/usr/bin/utility";
  request.launcher_path = "/opt/My App/launcher";
  request.arguments = {"-s", "a b"};
  request.purpose = purpose;
  request.display = ":0";
  request.xauthority = "/home/u/.Xauthority";
  return request;
}

TEST(BuildElevatedCommand, GivesEachUtilityItsOptionsEscapingAndMarker) {
  struct Case {
    const char* utility;
    ElevationPurpose purpose;
    std::vector<std::string> command;
  };
  const std::string utility = "/usr/bin/utility";
  for (const Case& c : {
           Case{"gksudo",
                ElevationPurpose::kStartup,
                {utility, "-k", "/opt/My\\ App/launcher", "-s", "a\\ b", "ELEVATED_FORK"}},
           Case{"kdesudo",
                ElevationPurpose::kStartup,
                {utility, "/opt/My\\ App/launcher", "-s", "a\\ b", "ELEVATED_FORK"}},
           Case{"beesu",
                ElevationPurpose::kPrepareOnly,
                {utility, "-m", "/opt/My\\ App/launcher", "-s", "a\\ b",
                 "TSPREPARE_FOR_LAUNCH_ONLY"}},
           Case{"pkexec",
                ElevationPurpose::kStartup,
                {utility, "env", "DISPLAY=:0", "XAUTHORITY=/home/u/.Xauthority",
                 "/opt/My App/launcher", "-s", "a b", "ELEVATED_FORK"}},
           Case{"pkexec",
                ElevationPurpose::kPrepareOnly,
                {utility, "/opt/My App/launcher", "-s", "a b", "TSPREPARE_FOR_LAUNCH_ONLY"}},
       }) {
    std::vector<std::string> command;
    std::string error;
    ASSERT_TRUE(BuildElevatedCommand(Utility(c.utility), Request(c.purpose), &command, &error))
        << error;
    EXPECT_EQ(command, c.command) << c.utility;
  }
}

TEST(BuildElevatedCommand, UnsetDisplayAndXauthorityGiveEmptyAssignments) {
  ElevationRequest request = Request(ElevationPurpose::kStartup);
  request.display.clear();
  request.xauthority.clear();
  std::vector<std::string> command;
  std::string error;
  ASSERT_TRUE(BuildElevatedCommand(Utility("pkexec"), request, &command, &error)) << error;
  // Indexes 2 and 3 follow the utility's path and "env"; the size is asserted first because
  // reading past the end of the vector would be undefined.
  ASSERT_GE(command.size(), 4u);
  EXPECT_EQ(command[2], "DISPLAY=");
  EXPECT_EQ(command[3], "XAUTHORITY=");
}

TEST(BuildElevatedCommand, RefusesCommandsThatWouldRunSomethingElse) {
  struct Case {
    const char* name;
    const char* utility;
    ElevationPurpose purpose;
    std::string launcher_path;
    std::vector<std::string> arguments;
  };
  for (const Case& c : {
           // The first argument would become the program that runs as root.
           Case{"unknown own path", "gksudo", ElevationPurpose::kStartup, "", {"rm"}},
           Case{"unknown own path", "pkexec", ElevationPurpose::kPrepareOnly, "", {"rm"}},
           Case{"line break", "gksudo", ElevationPurpose::kStartup, "/l", {"a\nrm -rf /"}},
           Case{"line break in path", "kdesudo", ElevationPurpose::kStartup, "/x\ny/l", {}},
           // env would read the path as one more variable and run the next argument.
           Case{"'=' behind env", "pkexec", ElevationPurpose::kStartup, "/opt/a=b/l", {"rm"}},
       }) {
    ElevationRequest request = Request(c.purpose);
    request.launcher_path = c.launcher_path;
    request.arguments = c.arguments;
    // A recognisable old value makes a partly built command visible. In the line break case the
    // utility, its option and the launcher's path have already been collected when the argument is
    // refused.
    std::vector<std::string> command = {"untouched"};
    std::string error;
    EXPECT_FALSE(BuildElevatedCommand(Utility(c.utility), request, &command, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(command, std::vector<std::string>{"untouched"}) << c.name;
  }
  // Where no env is involved, "=" is ordinary text.
  ElevationRequest request = Request(ElevationPurpose::kPrepareOnly);
  request.launcher_path = "/opt/a=b/l";
  std::vector<std::string> command;
  std::string error;
  // pkexec gets no env for this purpose, so the check for "=" is skipped and the path goes in as
  // it stands.
  EXPECT_TRUE(BuildElevatedCommand(Utility("pkexec"), request, &command, &error)) << error;
  // gksudo never gets env, whatever the purpose; here the "=" merely gains a backslash, as
  // "/opt/a\=b/l".
  EXPECT_TRUE(BuildElevatedCommand(Utility("gksudo"), request, &command, &error)) << error;
}

}  // namespace
