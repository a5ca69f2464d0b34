// A test's own client of an X server: finds the top-level windows other programs mapped, reads
// their names, and sends them clicks and keys as synthetic events. Test code only; one thread per
// object. Xlib's types stay out of this header (see xvfb.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/xvfb.h"

namespace testsupport {

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return display_ != nullptr; }
  XConnection connection() const { return display_; }

  // Mapped top-level windows whose name (_NET_WM_NAME, else WM_NAME) contains text.
  std::vector<XWindowId> MappedWindowsNamed(const std::string& text);
  // Waits up to timeout_ms for exactly such a window; 0 when none (or several) appeared.
  XWindowId WaitForWindowNamed(const std::string& text, int timeout_ms);
  // Waits up to timeout_ms until the window is gone or unmapped.
  bool WaitUntilGone(XWindowId window, int timeout_ms);
  std::string Name(XWindowId window);
  // The class half of the window's WM_CLASS (res_class, what desktops group windows by and match
  // a menu entry's StartupWMClass against); "" when it has none.
  std::string WindowClass(XWindowId window);
  // Captures the window again and again until `drawn` holds for the picture or timeout_ms
  // pass, and leaves the last capture in *shot: a program paints a window only once the server
  // has exposed it, so a capture right after the window appears can find it still blank. False
  // when the window could not be read at all.
  bool CaptureWhenDrawn(XWindowId window, const std::function<bool(const Screenshot&)>& drawn,
                        int timeout_ms, Screenshot* shot);

  // A left click at (x, y) inside the window, and a key press (an X keysym name such as
  // "Return", "Escape" or "space"), sent to the window directly.
  void Click(XWindowId window, int x, int y);
  void PressKey(XWindowId window, const std::string& keysym_name);
  // The window manager's close button (WM_DELETE_WINDOW).
  void AskToClose(XWindowId window);

 private:
  XConnection display_ = nullptr;
};

// Counts the pixels of a screenshot inside a rectangle whose colour is far from white (each
// channel below 160): text, lines and bars.
int DarkPixels(const Screenshot& shot, int x, int y, int width, int height);

// True once the launcher's message window (a failure notice, the uninstall question) shows its
// headline: the row where the window writes it holds text.
bool MessageHeadlineDrawn(const Screenshot& shot);

// Where test screenshots go: <build folder>/screenshots, made when missing.
std::string ScreenshotFolder();

}  // namespace testsupport
