/*
 * Builds executables for tail tests and turns what they print back into plain messages that can be
 * compared. A test starts from PlainLauncherFields, changes what it needs and has BuildWrapper
 * write a well-formed file, or appends raw bytes with BuildRawWrapper. After running the file, it
 * passes the captured output through LoggedLines and picks out a stretch with LinesFromTo or a
 * single line with HasLine. Nothing is shared between the calls except the files on disk.
 */
#include "support/tail_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "support/test_support.h"

namespace tailtest {

const char kTestPublicKeyHex[] =
    "30820222300d06092a864886f70d01010105000382020f003082020a0282020100a5731025bf6a43fd52a7ce88e7c998"
    "c8a774c69d07b875a9681919076c5310c1636549219b798dd5ca4d4f261643957a58da555202209db3c03e60fa1ecf41"
    "05e57c71183c283d28943e07fb250957aa3503a0702b9b301c8920b758105a57a04724bddbf44973c39534c9f2bb941d"
    "4d4b0e13b8d933f1a0721ef949bba88852e0e11de887c99b1f8eeb7d992f7792c2687f44a1bd55a19e695924ba8d52b0"
    "6363e0ab4f5560ccd6e0bc3e6299db4a472b4c391be41d6eb46b21987ca60160e1dca5e79f3067b37d3387f62305add6"
    "179169b70c335b025b143860bdd3c4943b1ace2f89e35ed5e46a41082083ea25e915cdaeecd84595aeb31a44658aae4b"
    "e557ac8d94c1fff943b078f05982da19c8c4923f8aadd1678aeae4ec3b995f3fbe3adae2901a22fd4e91cc717acc36e7"
    "89047da9799e1484b54e04392a1672ba9539a1c70ecc5be47182f4154e3d9892d5b8d081531e4701d4cf4f2e1d62f165"
    "fcb1281aa9dcc359cfc585498916457b9c593b3690e03f735033f7a873ece162c58bdfd482c0adc9abc93e4812de610f"
    "0604803320df26e307b0799c8921bbc75e2093c305ca78c0c750d77b9ebc74f048a81b303222ced04624a925b022e5e8"
    "8adf81e353e437f446f66178ccebde6d3257fb523f54143e39b4527443c957bb185feea87f27a840f901524d94519e0b"
    "be61cf2f4ef5d43832f578245e18c6aaad0203010001";

StaticFieldValues PlainLauncherFields() {
  // Values are text even where they stand for numbers or switches. The update URL points at the
  // loopback address, so a launcher that follows it contacts no other machine.
  StaticFieldValues f;
  f.app_name = "TailTest";
  f.min_splash_ms = "1500";
  f.can_override_splash = "1";
  f.install_type = "perm_user";
  f.required_java_version = "1.8";
  f.update_url = "http://127.0.0.1:9/updates";
  return f;
}

bool BuildWrapper(const std::string& path, const StaticFieldValues& fields,
                  const std::vector<ParamPair>& params) {
  std::string error;
  if (!WriteWrappedExecutable(testsupport::LauncherPath(), fields, {}, params, path, &error)) {
    // ADD_FAILURE records the failure but does not leave the test, so callers must still look at
    // the returned false before running path.
    ADD_FAILURE() << "cannot build " << path << ": " << error;
    return false;
  }
  return true;
}

bool BuildRawWrapper(const std::string& path, const std::string& raw) {
  return testsupport::WriteFile(path, testsupport::ReadFile(testsupport::LauncherPath()) + raw,
                                0755);
}

std::vector<std::string> LoggedLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : testsupport::SplitLines(out)) {
    std::string message = line;
    size_t digits = 1;
    while (digits < line.size() && isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    // "+%-8llu ": the number padded to eight characters, then one blank.
    size_t start = std::max<size_t>(digits, 9);
    // For "+12", six blanks of padding, one blank and "Start", digits is 3 and start is 9, so the
    // message begins at index 10. A number longer than eight digits moves start along with it. The
    // gap must be all blanks, which keeps ordinary text that begins with a plus sign whole, and
    // blanks that belong to the message survive.
    if (line[0] == '+' && digits > 1 && start < line.size() && line[start] == ' ' &&
        line.find_first_not_of(' ', digits) >= start) {
      message = line.substr(start + 1);
    }
    if (message.rfind("[Streamer] [FileReader]", 0) == 0) continue;
    lines.push_back(message);
  }
  return lines;
}

std::vector<std::string> LinesFromTo(const std::vector<std::string>& lines,
                                     const std::string& first, const std::string& last) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != first) continue;
    // The search for last begins at the matching line itself, so one line can be both ends. From
    // A, B1, C, B2 with first "A" and last "B", the result is A, B1.
    for (size_t j = i; j < lines.size(); ++j) {
      if (lines[j].rfind(last, 0) == 0) {
        return std::vector<std::string>(lines.begin() + static_cast<long>(i),
                                        lines.begin() + static_cast<long>(j) + 1);
      }
    }
    // Only the first occurrence of first counts: if no end follows it, none can follow a later
    // occurrence either.
    break;
  }
  return {};
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace tailtest
