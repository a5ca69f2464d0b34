/*
 * Checks the text handling behind the message and failure windows by passing plain values in and
 * comparing what comes back. It covers decoding UTF-8 for two font encodings, shortening long
 * lines, wording a failure notice and turning down bad arguments. The tests share no state, so
 * their order does not matter.
 */
#include "splash/message_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splash/failure_window.h"

namespace {

using messagewindow::DecodeForLatin1Font;
using messagewindow::DecodeForWideFont;
using messagewindow::ElideMiddle;

TEST(MessageWindowText, Utf8BecomesWhatTheCoreFontsCanShow) {
  struct Case {
    std::string utf8;
    std::vector<uint16_t> wide;
    std::string latin1;
  };
  // A valid character that does not fit gives one '?', but a malformed sequence gives one per bad
  // byte, and the '(' inside a broken one survives. The literal "a\xff" "b" is split because the
  // hex escape would otherwise take in the b.
  const std::vector<Case> cases = {
      {"plain /path", {'p', 'l', 'a', 'i', 'n', ' ', '/', 'p', 'a', 't', 'h'}, "plain /path"},
      {"\xc3\xa9t\xc3\xa9", {0xe9, 't', 0xe9}, "\xe9t\xe9"},        // Latin-1 letters
      {"\xe2\x82\xac", {0x20ac}, "?"},                                // the euro sign
      {"\xf0\x9f\x98\x80", {'?'}, "?"},                               // beyond the basic plane
      {"a\xff" "b", {'a', '?', 'b'}, "a?b"},                          // a byte UTF-8 never has
      {"\xc3", {'?'}, "?"},                                           // cut short at the end
      {"\xc0\xaf", {'?', '?'}, "??"},                                 // an overlong "/"
      {"\xed\xa0\x80", {'?', '?', '?'}, "???"},                       // a surrogate
      {"\xe2\x28\xa1", {'?', '(', '?'}, "?(?"},                       // a broken continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(DecodeForWideFont(c.utf8), c.wide);
    EXPECT_EQ(DecodeForLatin1Font(c.utf8), c.latin1);
  }
}

TEST(MessageWindowText, LongLinesLoseTheirMiddleAndKeepMoreOfTheEnd) {
  // Counting each character as one unit makes max_width a plain character count.
  auto by_count = [](const std::vector<char>& text) { return static_cast<int>(text.size()); };
  auto text = [](const std::string& s) { return std::vector<char>(s.begin(), s.end()); };
  auto as_string = [](const std::vector<char>& v) { return std::string(v.begin(), v.end()); };
  const std::string path = "/home/someone/.Tessarin/Tessarin-App/logs/Wrapper-2024.log";
  EXPECT_EQ(as_string(ElideMiddle(text(path), 200, by_count)), path);
  EXPECT_EQ(as_string(ElideMiddle(text(path), static_cast<int>(path.size()), by_count)), path);
  // Three of the 30 go to the dots, leaving keep = 27: head 27 / 3 = 9, tail 18.
  std::string cut = as_string(ElideMiddle(text(path), 30, by_count));
  EXPECT_EQ(cut.size(), 30u);
  EXPECT_EQ(cut, "/home/som...s/Wrapper-2024.log");
  // Even with nothing kept the dots measure 3, so the fallback result may exceed max_width.
  EXPECT_EQ(as_string(ElideMiddle(text(path), 2, by_count)), "...");
}

TEST(FailureNoticeText, TheLogLineAndTheWindowNameNameTheLogFile) {
  FailureNotice notice{"Hello could not start", "The disk is full.", "/var/log/x.log"};
  EXPECT_EQ(FailureLogLine(notice), "Log file: /var/log/x.log");
  EXPECT_EQ(FailureWindowName(notice), "Hello could not start (log file /var/log/x.log)");
  notice.log_path.clear();
  EXPECT_EQ(FailureLogLine(notice), "No log file was written.");
  EXPECT_EQ(FailureWindowName(notice), "Hello could not start");
}

TEST(FailureWindowProgram, RefusesAMalformedCommandLine) {
  std::string sw = kFailureWindowSwitch;
  // args is taken by value, so the writable pointers in argv stay valid throughout the call; the
  // closing null is not counted in argc.
  auto run = [&](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunFailureWindowProgram(static_cast<int>(args.size()), argv.data());
  };
  // In turn: nothing after the switch, one argument too few, a non-number, a negative number.
  EXPECT_EQ(run({"launcher", sw}), 3);
  EXPECT_EQ(run({"launcher", sw, "3", "1000", "name", "reason"}), 3);
  EXPECT_EQ(run({"launcher", sw, "x", "1000", "name", "reason", "log"}), 3);
  EXPECT_EQ(run({"launcher", sw, "3", "-5", "name", "reason", "log"}), 3);
}

}  // namespace
