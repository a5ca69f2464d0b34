/*
 * Checks the check record at three levels: its text form, the rule for when the next look is due,
 * and the file on disk. Sample() supplies a filled record that the tests write out, read back and
 * compare field by field. The refusal cases feed hand-written text straight to the parser, while
 * the file test needs a temporary folder of its own.
 */
#include "updater/check_record.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

CheckRecord Sample() {
  CheckRecord r;
  r.url = "http://127.0.0.1:8080/Tessarin-App-version.txt";
  r.checked_at = 1765843200;
  r.etag = "\"6b21dd0a-2\"";
  r.last_modified = "Wed, 16 Dec 2026 00:36:26 GMT";
  r.version = "7";
  return r;
}

TEST(CheckRecord, RoundTripsThroughItsText) {
  CheckRecord parsed;
  std::string error;
  ASSERT_TRUE(ParseCheckRecord(FormatCheckRecord(Sample()), &parsed, &error)) << error;
  EXPECT_EQ(parsed.url, Sample().url);
  EXPECT_EQ(parsed.checked_at, Sample().checked_at);
  EXPECT_EQ(parsed.etag, Sample().etag);
  EXPECT_EQ(parsed.last_modified, Sample().last_modified);
  EXPECT_EQ(parsed.version, "7");
  // Unknown keys and comments are read past (a newer updater may add some).
  ASSERT_TRUE(ParseCheckRecord("# x\nformat=1\nnew_key=1\n\nchecked=5\n", &parsed, &error));
  EXPECT_EQ(parsed.checked_at, 5);
  // The same object held version "7" from the first parse, so an empty version here shows that a
  // parse leaves no earlier field standing.
  EXPECT_EQ(parsed.version, "");
}

TEST(CheckRecord, RefusesAnythingItCouldNotSendBackOrUse) {
  // A last line without its LF is refused because a cut number still reads as a valid one. The
  // twenty-digit time is past the int64_t maximum of about 9.2e18.
  const char* cases[] = {
      "",                        // no format
      "checked=5\n",             // no format
      "format=2\n",              // unknown format
      "format=1\nchecked=5",     // last line cut
      "format=1\njunk\n",        // no "="
      "format=1\nchecked=-5\n",  // not a number
      "format=1\nchecked=99999999999999999999\n",
      "format=1\netag=a\rb\n",  // would end a header line
      "format=1\nlast_modified=\x01\n",
      "format=1\nversion=../7\n",  // not a folder name part
      "format=1\nversion=7-1\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    CheckRecord parsed;
    std::string error;
    EXPECT_FALSE(ParseCheckRecord(text, &parsed, &error));
    EXPECT_NE(error, "");
  }
  CheckRecord parsed;
  std::string error;
  // One byte over the limit, 1025 against 1024.
  EXPECT_FALSE(ParseCheckRecord(
      "format=1\netag=" + std::string(kMaxValidatorLength + 1, 'e') + "\n", &parsed, &error));
}

TEST(CheckRecord, DueAfterTheIntervalOrWhenTheClockWentBack) {
  CheckRecord r = Sample();
  const int64_t t = r.checked_at;
  struct Case {
    int64_t now;
    long interval;
    bool due;
  } cases[] = {
      {t, 3600, false}, {t + 3599, 3600, false}, {t + 3600, 3600, true}, {t - 1, 3600, true},
      {t, 0, true},     {t + 10, 5, true},
  };
  // With an interval of 3600, 3599 seconds is too early and exactly 3600 is due.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckIsDue(r, c.now, c.interval), c.due) << c.now - t << " " << c.interval;
  }
}

TEST(CheckRecord, SavedByReplacingAndLoadedBack) {
  testsupport::TempDir dir("tessarin-record");
  const std::string path = CheckRecordPath(dir.path(), "App");
  EXPECT_EQ(path, dir / "Tessarin-App-check");
  CheckRecord loaded;
  std::string error;
  EXPECT_FALSE(LoadCheckRecord(path, &loaded, &error));
  EXPECT_EQ(error, "");  // none is no error
  ASSERT_TRUE(SaveCheckRecord(path, Sample(), &error)) << error;
  ASSERT_TRUE(LoadCheckRecord(path, &loaded, &error)) << error;
  EXPECT_EQ(loaded.etag, Sample().etag);
  ASSERT_TRUE(testsupport::WriteFile(path, "garbage"));
  EXPECT_FALSE(LoadCheckRecord(path, &loaded, &error));
  // UpdateComponent logs an ignored record only when the error is non-empty, so an unreadable file
  // must set it.
  EXPECT_NE(error, "");
}

}  // namespace
