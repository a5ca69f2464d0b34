// A private X server (Xvfb) for one test, on a display number the server picks itself, plus
// screenshots of windows read back from it. Test code only; one thread per object. The server
// ends with the object, and on its own when the test process dies (its last client goes away).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Xlib's connection type, declared here so that this header does not pull in Xlib's macros
// (None, Bool, Status), which collide with GoogleTest's names.
struct _XDisplay;

namespace testsupport {

using XConnection = _XDisplay*;   // Xlib's Display*
using XWindowId = unsigned long;  // Xlib's Window

class Xvfb {
 public:
  // Starts Xvfb with one screen of the given size and depth (8, 15, 16 or 24) and waits until it
  // accepts clients. Any local user may connect (tests run the launcher as throwaway users); it
  // listens on no network port.
  explicit Xvfb(int depth = 24, int width = 1024, int height = 768);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return keeper_ != nullptr; }
  const std::string& error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  // "DISPLAY=:N", for RunOptions::env.
  std::string DisplayEnv() const { return "DISPLAY=" + display_; }
  // The test's own connection to the server (the one that keeps it alive); same thread only.
  XConnection connection() const { return keeper_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  // Held open for the server's whole life: the server is started with -terminate, so it ends when
  // its last client leaves, and this connection keeps it alive between the test's own clients.
  XConnection keeper_ = nullptr;
};

// A window's pixels as the X server holds them.
struct Screenshot {
  int width = 0;
  int height = 0;
  int depth = 0;
  unsigned long red_mask = 0;
  unsigned long green_mask = 0;
  unsigned long blue_mask = 0;
  std::vector<unsigned long> pixels;  // raw pixel values, row by row

  unsigned long At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // The pixel as 0xRRGGBB, each channel widened to 8 bits from the visual's masks.
  uint32_t Rgb(int x, int y) const;
};

// Reads the whole of a mapped window (XGetImage). False when the window is not viewable.
bool CaptureWindow(XConnection display, XWindowId window, Screenshot* shot);
// The children of the root window of the default screen, bottom to top.
std::vector<XWindowId> TopLevelWindows(XConnection display);
// Saves a screenshot as an 8-bit RGB PNG.
bool WriteScreenshotPng(const Screenshot& shot, const std::string& path);

}  // namespace testsupport
