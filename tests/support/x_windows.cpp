/*
 * Finds and drives other programs' windows through Xlib. The methods of XClient share the
 * connection opened in the constructor and pass it on without a null test, so a caller checks ok()
 * first. Lookups and waits poll the server every 20 ms until a condition holds or a deadline
 * passes, while clicks, keys and close requests are events filled in by hand and flushed at once.
 * The pixel counters judge a finished Screenshot, which suits them as the test given to
 * CaptureWhenDrawn.
 */
#include "support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/test_support.h"

namespace testsupport {
namespace {

std::string TextProperty(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so up to 65536 * 4 = 262144 bytes are read and a longer value
  // is cut.
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return "";
  }
  // In format 8 count is a number of bytes; for 16 or 32 bit items it is not, and the result is
  // "".
  std::string text = format == 8 ? std::string(reinterpret_cast<char*>(data), count) : "";
  XFree(data);
  return text;
}

// A window that no longer exists fails the query and counts as not mapped, which is how
// WaitUntilGone notices a destroyed window.
bool IsMapped(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Replaces Xlib's default handler, which ends the process on a protocol error.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The error handler belongs to the process, not to this connection: it also covers other
// connections and stays in place after the object is gone.
XClient::XClient(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  // Windows of other clients may go away between two requests about them.
  XSetErrorHandler(IgnoreErrors);
}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::string XClient::Name(XWindowId window) {
  std::string name = TextProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False));
  if (name.empty()) name = TextProperty(display_, window, XA_WM_NAME);
  return name;
}

// Xlib allocates both strings of the hint, so both are freed, after the class has been copied.
std::string XClient::WindowClass(XWindowId window) {
  XClassHint hint = {nullptr, nullptr};
  if (XGetClassHint(display_, window, &hint) == 0) return "";
  std::string res_class = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return res_class;
}

std::vector<XWindowId> XClient::MappedWindowsNamed(const std::string& text) {
  std::vector<XWindowId> found;
  for (XWindowId window : TopLevelWindows(display_)) {
    if (IsMapped(display_, window) && Name(window).find(text) != std::string::npos) {
      found.push_back(window);
    }
  }
  return found;
}

XWindowId XClient::WaitForWindowNamed(const std::string& text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::vector<XWindowId> found = MappedWindowsNamed(text);
    // With several matches the loop keeps waiting, in case all but one go away. The search comes
    // before the deadline test, so a timeout of 0 still looks once.
    if (found.size() == 1) return found[0];
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool XClient::WaitUntilGone(XWindowId window, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (IsMapped(display_, window)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool XClient::CaptureWhenDrawn(XWindowId window,
                               const std::function<bool(const Screenshot&)>& drawn,
                               int timeout_ms, Screenshot* shot) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool captured = false;
  for (;;) {
    // CaptureWindow stands first in the || so that it runs on each round. Once a capture has
    // worked, captured stays true, and a later failed one leaves the earlier picture in *shot.
    // True is also returned when time ran out before drawn held, so the caller has to check the
    // picture itself.
    captured = CaptureWindow(display_, window, shot) || captured;
    if ((captured && drawn(*shot)) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return captured;
}

void XClient::Click(XWindowId window, int x, int y) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xbutton.type = ButtonPress;
  event.xbutton.display = display_;
  event.xbutton.window = window;
  event.xbutton.root = DefaultRootWindow(display_);
  event.xbutton.x = x;
  event.xbutton.y = y;
  event.xbutton.button = Button1;
  event.xbutton.same_screen = True;
  // XSendEvent with this mask reaches clients that selected button presses on this very window;
  // with propagate False it does not climb to a parent.
  XSendEvent(display_, window, False, ButtonPressMask, &event);
  XFlush(display_);
}

void XClient::PressKey(XWindowId window, const std::string& keysym_name) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xkey.type = KeyPress;
  event.xkey.display = display_;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display_);
  // The keycode comes from the server's keyboard map. The modifier state stays 0, so the key
  // arrives unshifted.
  event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(keysym_name.c_str()));
  event.xkey.same_screen = True;
  XSendEvent(display_, window, False, KeyPressMask, &event);
  XFlush(display_);
}

void XClient::AskToClose(XWindowId window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

int DarkPixels(const Screenshot& shot, int x, int y, int width, int height) {
  int count = 0;
  // The rectangle is clipped to the picture, as At does no bounds check: x = -5 with width 20
  // covers columns 0 to 14.
  for (int row = std::max(0, y); row < std::min(shot.height, y + height); ++row) {
    for (int column = std::max(0, x); column < std::min(shot.width, x + width); ++column) {
      uint32_t rgb = shot.Rgb(column, row);
      // All three channels must be dark: 0x9f9f9f counts, while 0xa0a0a0 and pure red 0xff0000 do
      // not.
      if ((rgb >> 16 & 0xff) < 160 && (rgb >> 8 & 0xff) < 160 && (rgb & 0xff) < 160) ++count;
    }
  }
  return count;
}

bool MessageHeadlineDrawn(const Screenshot& shot) {
  // In a window 400 wide this looks at columns 20 to 389 and rows 10 to 29. A window 30 wide or
  // less leaves no columns and gives false.
  return DarkPixels(shot, 20, 10, shot.width - 30, 20) > 150;
}

std::string ScreenshotFolder() {
  std::string folder = BuildDir() + "/screenshots";
  MakeDirs(folder);
  return folder;
}

}  // namespace testsupport
