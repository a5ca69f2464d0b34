/*
 * Shows a short message, with two buttons if labels are given, in a plain Xlib window and waits
 * for the user's answer. ShowMessageWindow opens the display, Show lays out, paints and maps the
 * window, and Run handles events until an answer or the time-out. The picture is painted once into
 * a back buffer and afterwards only copied, so texts and sizes are fixed once Show has run. A
 * ready descriptor, if given, gets its byte when the window is up and is closed on each way out,
 * so that a waiting starter is released.
 */
#include "splash/message_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The window reports "up" once it is mapped, or after this long without the MapNotify (a window
// manager may hold the map back).
constexpr int kMapWaitMs = 2000;

constexpr int kPadding = 18;
constexpr int kAccentWidth = 6;
constexpr int kLineGap = 8;
constexpr int kMinWidth = 360;
constexpr int kScreenMargin = 40;
// Used in full on both sides of a label but only half above and half below: a button is 28 pixels
// wider and 14 higher than its text.
constexpr int kButtonPadding = 14;
constexpr int kButtonGap = 10;

// The iso10646-1 ending asks for a font indexed by Unicode code points, which is what
// DecodeForWideFont produces.
constexpr char kRegularFont[] = "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1";
constexpr char kBoldFont[] = "-misc-fixed-bold-r-normal--13-*-*-*-*-*-iso10646-1";

// The monotonic clock keeps a change of the system time from moving the time-out. The nanosecond
// part may be negative: from 10.9 s to 12.1 s gives 2000 - 800 = 1200 ms.
long MsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// Reports at most once: the descriptor becomes -1 here, so that the later call at the end of Run
// does nothing.
void ReportReady(int* ready_fd) {
  if (*ready_fd < 0) return;
  const char byte = '1';
  // Only an interrupted write is repeated; after any other failure the descriptor is still closed.
  while (write(*ready_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(*ready_fd);
  *ready_fd = -1;
}

// Decodes one UTF-8 sequence at text[*at]; malformed bytes (and overlong or surrogate forms) give
// '?' and consume one byte.
uint32_t NextCodePoint(const std::string& text, size_t* at) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char lead = s[*at];
  if (lead < 0x80) {
    ++*at;
    return lead;
  }
  // The lead byte's high bits give the number of bytes that follow: 0xE2 gives 2. A stray
  // continuation byte matches none of the patterns and gives 0.
  int extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
  // The sum is the index of the sequence's last byte, so a sequence cut off by the end of the text
  // is refused before it is read.
  if (extra == 0 || *at + static_cast<size_t>(extra) >= text.size()) {
    ++*at;
    return '?';
  }
  // The mask keeps the lead byte's payload bits. For E2 82 AC it leaves 0x02; the loop then makes
  // 0x82 and finally 0x20AC, the euro sign.
  uint32_t code = lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = s[*at + static_cast<size_t>(i)];
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return '?';
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by the number of following bytes. C0 AF decodes to 0x2F, below the 0x80 that a
  // two-byte form must reach, and is refused as overlong.
  static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++*at;
    return '?';
  }
  *at += static_cast<size_t>(extra) + 1;
  return code;
}

// One font for a line of text: a 16-bit ISO 10646 core font where the server has one, else the
// 8-bit "fixed" every X server has built in, else the graphics context's own.
struct LineFont {
  // Null when not even the default font could be queried; Layout and Paint then skip the lines set
  // in it.
  XFontStruct* font = nullptr;
  bool loaded = false;  // loaded by us (XFreeFont), not the context's queried default
  bool wide = false;    // two-byte characters (XDrawString16)
};

std::vector<XChar2b> ToChar2b(const std::vector<uint16_t>& text) {
  std::vector<XChar2b> chars(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The high byte goes first, as the font's row, whatever the machine's byte order: 0x20AC
    // becomes 0x20 and 0xAC.
    chars[i].byte1 = static_cast<unsigned char>(text[i] >> 8);
    chars[i].byte2 = static_cast<unsigned char>(text[i] & 0xff);
  }
  return chars;
}

int WideWidth(XFontStruct* font, const std::vector<uint16_t>& text) {
  std::vector<XChar2b> chars = ToChar2b(text);
  return XTextWidth16(font, chars.data(), static_cast<int>(chars.size()));
}

int NarrowWidth(XFontStruct* font, const std::vector<char>& text) {
  return XTextWidth(font, text.data(), static_cast<int>(text.size()));
}

// One line ready to draw in its font.
struct TextLine {
  // Borrowed: points at the window's regular_ or bold_, which must stay in place as long as the
  // line is used.
  const LineFont* font = nullptr;
  std::vector<uint16_t> wide;  // for a wide font
  std::string narrow;          // for an 8-bit font
  unsigned long colour = 0;

  // Width, Ascent and Height use the font unchecked, so a caller must first rule out a null font.
  int Width() const {
    if (font->wide) return WideWidth(font->font, wide);
    return XTextWidth(font->font, narrow.data(), static_cast<int>(narrow.size()));
  }
  int Ascent() const { return font->font->ascent; }
  int Height() const { return font->font->ascent + font->font->descent; }
};

struct Button {
  TextLine label;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  MessageAnswer answer = MessageAnswer::kClosed;

  // The right and lower edges are outside: a button at x 100 with width 60 takes 100 to 159.
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// X errors are not fatal here: a window that cannot set one of its hints still shows its text.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Everything the window holds on the server goes with the connection, which this closes.
class MessageWindow {
 public:
  explicit MessageWindow(const MessageWindowSpec& spec) : spec_(spec) {}
  ~MessageWindow() {
    if (display_ == nullptr) return;
    // Fonts are freed before the connection closes, since freeing them needs it.
    for (LineFont* font : {&regular_, &bold_}) {
      if (font->loaded) XFreeFont(display_, font->font);
    }
    // Both LineFonts may share this structure, so it is freed once here. It describes the
    // context's font, not one we opened, so only the client's memory is released.
    if (default_font_ != nullptr) XFreeFontInfo(nullptr, default_font_, 0);
    XCloseDisplay(display_);
  }
  // A copy would close the display a second time, and its lines would still point at the first
  // object's fonts.
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(IgnoreXError);
    screen_ = DefaultScreen(display_);
    return true;
  }

  // Creates, paints and maps the window.
  void Show() {
    Window root = RootWindow(display_, screen_);
    // The real size is known only after Layout, which needs the fonts; LoadFont may need the
    // graphics context, and that needs a window. So the window starts at 1 by 1 and is resized
    // before it is mapped.
    window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, WhitePixel(display_, screen_),
                                  WhitePixel(display_, screen_));
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    LoadFont(&regular_, kRegularFont);
    LoadFont(&bold_, kBoldFont);
    Layout();
    XMoveResizeWindow(display_, window_, x_, y_, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_));
    SetHints();
    // Selected before mapping, or the MapNotify that Run waits for could be missed.
    XSelectInput(display_, window_,
                 ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
    // Painted before mapping, so that the first MapNotify or Expose finds a finished back buffer
    // to copy.
    Paint();
    XMapRaised(display_, window_);
    XFlush(display_);
  }

  // Handles events until the window is answered, closed or timed out.
  MessageAnswer Run(int ready_fd) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool mapped = false;
    MessageAnswer answer = MessageAnswer::kTimedOut;
    // Arrived events are handled before the time is looked at, so a click already waiting wins
    // over a time-out.
    while (!Answered(&answer, &mapped)) {
      long elapsed = MsSince(start);
      if (ready_fd >= 0 && (mapped || elapsed >= kMapWaitMs)) {
        // Waits until the server has carried out the copy to the window, so the report does not
        // run ahead of the picture.
        XSync(display_, False);
        ReportReady(&ready_fd);
      }
      long left = spec_.timeout_ms - elapsed;
      if (left <= 0) {
        // With buttons, silence counts as a refusal and never as consent.
        answer = buttons_.empty() ? MessageAnswer::kTimedOut : MessageAnswer::kCancelled;
        break;
      }
      // While the report is still due, the wait ends no later than the map limit: 500 ms in, with
      // a time-out of 60000, it is min(59500, 1500) = 1500 ms.
      if (ready_fd >= 0) left = std::min<long>(left, std::max<long>(kMapWaitMs - elapsed, 1));
      pollfd p = {ConnectionNumber(display_), POLLIN, 0};
      // The result can be ignored: the loop looks at events and time again, whether the wait ended
      // by input, time or a signal.
      poll(&p, 1, static_cast<int>(left));
    }
    // A window answered before it was reported up is reported here, so that the starter does not
    // wait on.
    ReportReady(&ready_fd);
    return answer;
  }

 private:
  // Handles the events that have arrived; true (with *answer) when one of them ends the window.
  bool Answered(MessageAnswer* answer, bool* mapped) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      switch (event.type) {
        case Expose:
          // The count tells how many exposures still follow. Each copy covers the whole window, so
          // one at the last of them is enough.
          if (event.xexpose.count == 0) CopyToWindow();
          break;
        case MapNotify:
          // Painted at once, so that the window is whole when it is reported up (the exposure
          // that follows may still be queued).
          CopyToWindow();
          *mapped = true;
          break;
        case ButtonPress:
          // Without buttons a click anywhere closes the window; with them, a click beside the
          // buttons is ignored.
          if (buttons_.empty()) {
            *answer = MessageAnswer::kClosed;
            return true;
          }
          for (const Button& button : buttons_) {
            if (button.Contains(event.xbutton.x, event.xbutton.y)) {
              *answer = button.answer;
              return true;
            }
          }
          break;
        case KeyPress:
          if (KeyAnswers(&event.xkey, answer)) return true;
          break;
        case DestroyNotify:
          *answer = buttons_.empty() ? MessageAnswer::kClosed : MessageAnswer::kCancelled;
          return true;
        case ClientMessage:
          // The window manager's close request carries the protocol's atom in the first data item;
          // other messages are passed over.
          if (static_cast<Atom>(event.xclient.data.l[0]) == delete_window_) {
            *answer = buttons_.empty() ? MessageAnswer::kClosed : MessageAnswer::kCancelled;
            return true;
          }
          break;
        default:
          break;
      }
    }
    return false;
  }

  bool KeyAnswers(XKeyEvent* key, MessageAnswer* answer) {
    // Without buttons any key press closes the window, even Shift alone.
    if (buttons_.empty()) {
      *answer = MessageAnswer::kClosed;
      return true;
    }
    // Index 0 is the key's unshifted symbol, so Return counts with Shift held too.
    KeySym sym = XLookupKeysym(key, 0);
    if (sym == XK_Return || sym == XK_KP_Enter) {
      *answer = MessageAnswer::kConfirmed;
      return true;
    }
    if (sym == XK_Escape) {
      *answer = MessageAnswer::kCancelled;
      return true;
    }
    return false;
  }

  void LoadFont(LineFont* font, const char* wide_pattern) {
    for (const char* pattern : {wide_pattern, "fixed"}) {
      if ((font->font = XLoadQueryFont(display_, pattern)) != nullptr) {
        font->loaded = true;
        // Taken from the font that was found, not from the pattern asked for: a font with no rows
        // beyond row 0 is drawn with 8-bit text.
        font->wide = font->font->max_byte1 > 0;
        return;
      }
    }
    // Queried once and shared by both fonts. This needs gc_, so Show creates the context before it
    // loads fonts.
    if (default_font_ == nullptr) default_font_ = XQueryFont(display_, XGContextFromGC(gc_));
    font->font = default_font_;
    font->wide = false;
  }

  // Gives the pixel value for a colour such as "#707070". Both Xlib calls return 0 on failure, and
  // the fallback then keeps the item drawable.
  unsigned long Colour(const char* spec, unsigned long fallback) {
    Colormap colormap = DefaultColormap(display_, screen_);
    XColor colour;
    if (XParseColor(display_, colormap, spec, &colour) != 0 &&
        XAllocColor(display_, colormap, &colour) != 0) {
      return colour.pixel;
    }
    return fallback;
  }

  // A line for its font, cut in the middle to max_width.
  static TextLine MakeLine(const LineFont& font, const std::string& utf8, unsigned long colour,
                           int max_width) {
    TextLine line;
    line.font = &font;
    line.colour = colour;
    // A line without a usable font stays empty but keeps its place in lines_, so the indexes Paint
    // relies on do not shift.
    if (font.font == nullptr) return line;
    // Text is decoded before it is cut, so that one element is one character and a cut cannot
    // split a UTF-8 sequence. The callback measures in the line's own font, which makes the limit
    // one of pixels.
    if (font.wide) {
      line.wide = messagewindow::ElideMiddle(
          messagewindow::DecodeForWideFont(utf8), max_width,
          [&](const std::vector<uint16_t>& text) { return WideWidth(font.font, text); });
    } else {
      std::string latin1 = messagewindow::DecodeForLatin1Font(utf8);
      std::vector<char> fitted = messagewindow::ElideMiddle(
          std::vector<char>(latin1.begin(), latin1.end()), max_width,
          [&](const std::vector<char>& text) { return NarrowWidth(font.font, text); });
      line.narrow.assign(fitted.begin(), fitted.end());
    }
    return line;
  }

  void Layout() {
    unsigned long black = BlackPixel(display_, screen_);
    int screen_width = DisplayWidth(display_, screen_);
    int screen_height = DisplayHeight(display_, screen_);
    // On a screen 1920 wide this gives 1840, and 1798 for text. The lower bound keeps the clamp
    // below valid on a narrow screen, where its maximum would otherwise fall under its minimum.
    int max_width = std::max(kMinWidth, screen_width - 2 * kScreenMargin);
    int max_text = max_width - 2 * kPadding - kAccentWidth;
    lines_.clear();
    // The order matters: Paint sets the third line, index 2, apart as the hint.
    lines_.push_back(MakeLine(bold_, spec_.headline, black, max_text));
    lines_.push_back(MakeLine(regular_, spec_.detail, black, max_text));
    if (!spec_.hint.empty()) {
      lines_.push_back(MakeLine(regular_, spec_.hint, Colour("#707070", black), max_text));
    }
    int text_width = 0;
    int text_height = 0;
    for (const TextLine& line : lines_) {
      if (line.font->font == nullptr) continue;
      text_width = std::max(text_width, line.Width());
      text_height += line.Height() + kLineGap;
    }
    // A wider gap sets the hint or the buttons apart from the two lines that matter.
    text_height += kLineGap;
    int buttons_width = 0;
    int button_height = 0;
    buttons_.clear();
    // Both buttons depend on the confirming label alone. Without it, or without a font, buttons_
    // stays empty and the window takes any click or key.
    if (!spec_.confirm_label.empty() && regular_.font != nullptr) {
      for (const auto& [label, answer] :
           {std::pair{spec_.confirm_label, MessageAnswer::kConfirmed},
            std::pair{spec_.cancel_label, MessageAnswer::kCancelled}}) {
        Button button;
        button.label = MakeLine(regular_, label, black, max_text / 2);
        button.width = button.label.Width() + 2 * kButtonPadding;
        button.height = button.label.Height() + kButtonPadding;
        button.answer = answer;
        // The gap counts from the second button on, as buttons_ is still empty at the first.
        // Labels 42 and 36 wide give 70 + 10 + 64 = 144.
        buttons_width += button.width + (buttons_.empty() ? 0 : kButtonGap);
        button_height = std::max(button_height, button.height);
        buttons_.push_back(std::move(button));
      }
      text_width = std::max(text_width, buttons_width);
    }
    width_ = std::clamp(text_width + 2 * kPadding + kAccentWidth, kMinWidth, max_width);
    height_ = text_height + button_height + 2 * kPadding;
    // Buttons sit at the bottom right, the confirming one first.
    int bx = width_ - kPadding - buttons_width;
    // With a width of 360 and buttons 70 and 64 wide, the first starts at 360 - 18 - 144 = 198 and
    // the second at 278. The second ends at 342, the padding's edge.
    for (Button& button : buttons_) {
      button.x = bx;
      button.y = height_ - kPadding - button_height;
      button.height = button_height;
      bx += button.width + kButtonGap;
    }
    x_ = std::max(0, (screen_width - width_) / 2);
    // A third of the free height goes above the window, so it sits over the centre: 120 high on a
    // screen of 1080 gives 320. A window larger than the screen starts at 0.
    y_ = std::max(0, (screen_height - height_) / 3);
  }

  void SetHints() {
    // The name: WM_NAME as Latin-1 text for older window managers, _NET_WM_NAME as UTF-8.
    std::string latin1 = messagewindow::DecodeForLatin1Font(spec_.name);
    XStoreName(display_, window_, latin1.c_str());
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(spec_.name.data()),
                    static_cast<int>(spec_.name.size()));

    XClassHint class_hint;
    char res_name[] = "tessarin-message";
    char res_class[] = "Tessarin";
    class_hint.res_name = res_name;
    class_hint.res_class = res_class;
    XSetClassHint(display_, window_, &class_hint);

    XSizeHints size;
    memset(&size, 0, sizeof size);
    // Equal minimum and maximum sizes ask for a window that cannot be resized, since the picture
    // is painted for one size only.
    size.flags = PPosition | PSize | PMinSize | PMaxSize;
    size.x = x_;
    size.y = y_;
    size.width = size.min_width = size.max_width = width_;
    size.height = size.min_height = size.max_height = height_;
    XSetWMNormalHints(display_, window_, &size);

    XWMHints wm_hints;
    memset(&wm_hints, 0, sizeof wm_hints);
    wm_hints.flags = InputHint | StateHint;
    // Asks the window manager for the keyboard focus, without which keys would not reach the
    // window.
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(display_, window_, &wm_hints);

    // Registering this protocol makes the window manager send a message on close, which Answered
    // handles, instead of cutting the connection.
    delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &delete_window_, 1);

    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so the
    // atom is widened first.
    long dialog = static_cast<long>(XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False));
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False),
                    XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    // Setting the state property directly works because the window is not mapped yet; window
    // managers read it when mapping.
    long above = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_ABOVE", False));
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
  }

  void DrawText(const TextLine& line, int x, int baseline) {
    XSetForeground(display_, gc_, line.colour);
    if (line.font->loaded) XSetFont(display_, gc_, line.font->font->fid);
    if (line.font->wide) {
      std::vector<XChar2b> chars = ToChar2b(line.wide);
      XDrawString16(display_, back_buffer_, gc_, x, baseline, chars.data(),
                    static_cast<int>(chars.size()));
    } else {
      XDrawString(display_, back_buffer_, gc_, x, baseline, line.narrow.data(),
                  static_cast<int>(line.narrow.size()));
    }
  }

  // The whole picture into the back buffer: white, a red bar on the left, the splash's grey frame,
  // the lines and the buttons.
  void Paint() {
    unsigned long black = BlackPixel(display_, screen_);
    unsigned long grey = Colour("#D2D2D2", black);
    int depth = DefaultDepth(display_, screen_);
    // The window takes its depth from the root window, and XCopyArea needs the same depth on both
    // sides, hence the default depth.
    back_buffer_ = XCreatePixmap(display_, window_, static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_), static_cast<unsigned>(depth));
    // A new pixmap has undefined contents, so the whole area is filled first.
    XSetForeground(display_, gc_, WhitePixel(display_, screen_));
    XFillRectangle(display_, back_buffer_, gc_, 0, 0, static_cast<unsigned>(width_),
                   static_cast<unsigned>(height_));
    XSetForeground(display_, gc_, Colour("#C62828", black));
    XFillRectangle(display_, back_buffer_, gc_, 0, 0, kAccentWidth,
                   static_cast<unsigned>(height_));
    XSetForeground(display_, gc_, grey);
    // XDrawRectangle covers one pixel more than the width and height it is given, so 1 is taken
    // off to keep the frame inside.
    XDrawRectangle(display_, back_buffer_, gc_, 0, 0, static_cast<unsigned>(width_ - 1),
                   static_cast<unsigned>(height_ - 1));

    int y = kPadding;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const TextLine& line = lines_[i];
      if (line.font->font == nullptr) continue;
      // Uses up the extra gap that Layout added to the height.
      if (i == 2) y += kLineGap;
      // Xlib places text by its baseline, so the ascent is added to the line's top.
      DrawText(line, kPadding + kAccentWidth, y + line.Ascent());
      y += line.Height() + kLineGap;
    }
    for (const Button& button : buttons_) {
      XSetForeground(display_, gc_, Colour("#F2F2F2", WhitePixel(display_, screen_)));
      XFillRectangle(display_, back_buffer_, gc_, button.x, button.y,
                     static_cast<unsigned>(button.width), static_cast<unsigned>(button.height));
      XSetForeground(display_, gc_, Colour("#A0A0A0", black));
      XDrawRectangle(display_, back_buffer_, gc_, button.x, button.y,
                     static_cast<unsigned>(button.width - 1),
                     static_cast<unsigned>(button.height - 1));
      // Centres the label in the common button height: for a height of 27, a label 13 high and an
      // ascent of 11, the baseline is 7 + 11 = 18 below the button's top.
      int text_y = button.y + (button.height - button.label.Height()) / 2 + button.label.Ascent();
      DrawText(button.label, button.x + kButtonPadding, text_y);
    }
  }

  void CopyToWindow() {
    XCopyArea(display_, back_buffer_, window_, gc_, 0, 0, static_cast<unsigned>(width_),
              static_cast<unsigned>(height_), 0, 0);
    XFlush(display_);
  }

  MessageWindowSpec spec_;
  Display* display_ = nullptr;
  int screen_ = 0;
  Window window_ = 0;
  GC gc_ = nullptr;
  // Filled once by Paint, after Layout has fixed the size; CopyToWindow must not run before that.
  Pixmap back_buffer_ = 0;
  Atom delete_window_ = 0;
  LineFont regular_;
  LineFont bold_;
  XFontStruct* default_font_ = nullptr;
  std::vector<TextLine> lines_;
  // Being empty also changes the answers: closing then gives kClosed and a time-out kTimedOut,
  // where a window with buttons gives kCancelled for both.
  std::vector<Button> buttons_;
  int x_ = 0;
  int y_ = 0;
  int width_ = kMinWidth;
  int height_ = 0;
};

}  // namespace

namespace messagewindow {

std::vector<uint16_t> DecodeForWideFont(const std::string& utf8) {
  std::vector<uint16_t> out;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = NextCodePoint(utf8, &at);
    // A character above U+FFFF does not fit a two-byte font index. U+1F600 becomes one '?',
    // whereas a malformed sequence gives one for each bad byte.
    out.push_back(code <= 0xFFFF ? static_cast<uint16_t>(code) : uint16_t{'?'});
  }
  return out;
}

std::string DecodeForLatin1Font(const std::string& utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = NextCodePoint(utf8, &at);
    // Latin-1 is the first 256 code points, so the cast is the whole conversion: C3 A9 decodes to
    // 0xE9, which is stored as it is.
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
  }
  return out;
}

}  // namespace messagewindow

// Takes over ready_fd and closes it on both paths; a negative value means that nobody waits.
MessageAnswer ShowMessageWindow(const MessageWindowSpec& spec, int ready_fd) {
  MessageWindow window(spec);
  if (!window.Open()) {
    // Closed without a byte, which tells the starter that no window came up.
    if (ready_fd >= 0) close(ready_fd);
    return MessageAnswer::kNoDisplay;
  }
  window.Show();
  return window.Run(ready_fd);
}
