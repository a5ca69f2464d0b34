// A small message window drawn with Xlib alone, like the splash (white, the splash's grey frame, a
// back buffer copied on exposure): a bold headline, a detail line and a grey hint, and optionally
// two buttons. It opens a display connection of its own and runs its own event loop on the
// calling thread until it is answered, closed or timed out, so that it shares no lock with the
// splash. Used by the failure window's program and by the uninstaller's confirmation. One window
// per call; any single thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MessageWindowSpec {
  std::string name;      // the window's name (UTF-8)
  std::string headline;  // first line, bold
  std::string detail;    // second line
  std::string hint;      // third line, grey; "" for none
  // With a confirm label the window has two buttons (confirm, cancel): Return or the confirm
  // button confirms; Escape, the cancel button, the window's close button or the time-out cancel.
  // Without one any click or key closes it.
  std::string confirm_label;
  std::string cancel_label;
  int timeout_ms = 60000;
};

enum class MessageAnswer { kNoDisplay, kClosed, kTimedOut, kConfirmed, kCancelled };

// Shows the window on the display named by DISPLAY and waits for its answer. ready_fd (or -1)
// gets one byte "1" and is closed once the window is mapped (or two seconds passed without the
// window manager mapping it).
MessageAnswer ShowMessageWindow(const MessageWindowSpec& spec, int ready_fd);

namespace messagewindow {

// Text as UCS-2 characters for a 16-bit (ISO 10646) core font: UTF-8 decoded, characters beyond
// the basic plane and malformed bytes as '?'.
std::vector<uint16_t> DecodeForWideFont(const std::string& utf8);
// Text for an 8-bit (ISO 8859-1) core font: UTF-8 decoded, characters beyond Latin-1 and
// malformed bytes as '?'.
std::string DecodeForLatin1Font(const std::string& utf8);

// The longest form of text whose width (by measure) fits max_width: the text itself, or its start
// and end with "..." between them. The end is kept longer than the start, since a path's file
// name says the most.
template <typename Char, typename Measure>
std::vector<Char> ElideMiddle(const std::vector<Char>& text, int max_width, Measure measure) {
  if (measure(text) <= max_width) return text;
  const std::vector<Char> dots = {Char('.'), Char('.'), Char('.')};
  for (size_t keep = text.size(); keep-- > 0;) {
    size_t head = keep / 3;
    size_t tail = keep - head;
    std::vector<Char> candidate(text.begin(), text.begin() + static_cast<long>(head));
    candidate.insert(candidate.end(), dots.begin(), dots.end());
    candidate.insert(candidate.end(), text.end() - static_cast<long>(tail), text.end());
    if (measure(candidate) <= max_width) return candidate;
  }
  return dots;
}

}  // namespace messagewindow
