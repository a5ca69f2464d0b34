#include "splash/splash.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "splash/splash_image.h"

namespace {

constexpr int kBarHeight = 18;         // the height of the indefinite tile
constexpr int kMaxWindowSide = 32767;  // X coordinates are 16-bit signed
constexpr int kFrameMs = 30;
// X errors are reported, not fatal; after this many a broken window would only flood the output.
constexpr int kMaxReportedXErrors = 5;

// The splash lock guards every field marked below. It is a plain static mutex that is never
// destroyed: the painting threads run until the process exits, and the splash may be shown and
// painted again after ReleaseSplashLock, so no moment exists at which destroying it is safe.
pthread_mutex_t splash_lock = PTHREAD_MUTEX_INITIALIZER;

class SplashLockGuard {
 public:
  SplashLockGuard() { pthread_mutex_lock(&splash_lock); }
  ~SplashLockGuard() { pthread_mutex_unlock(&splash_lock); }
  SplashLockGuard(const SplashLockGuard&) = delete;
  SplashLockGuard& operator=(const SplashLockGuard&) = delete;
};

// Set once by init on the main thread, after everything in the next block; the acquire load in
// the other operations makes that block visible to whichever thread finds a display.
std::atomic<Display*> splash_display{nullptr};

// Written only by init before splash_display is published; read-only afterwards.
Window splash_window = 0;
GC splash_gc = nullptr;
splash::SplashContext splash_context;
unsigned long white_pixel = 0;
unsigned long grey_pixel = 0;
XImage* progressImage = nullptr;            // nullptr when it could not be created
XImage* progressIndefiniteImage = nullptr;  // nullptr when it could not be created
XImage* trackImage = nullptr;               // nullptr when it could not be created

// Guarded by splash_lock.
Pixmap back_buffer = 0;          // 0 until configureSplash
XImage* splash_image = nullptr;  // nullptr: no image (not configured, or the PNG failed)
unsigned image_width = 100;
unsigned image_height = 100;
int requested_margin = 0;
int margin = 0;  // requested_margin as far as it fits the window into X's coordinate range
int progress = 0;
int animation_offset = 0;
bool threads_started = false;

std::atomic<int> x_error_count{0};

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

// Xlib's default handler ends the process on any protocol error; a splash that cannot draw must
// not end an installation, so errors are reported and the run goes on.
int OnXError(Display*, XErrorEvent* error) {
  int count = x_error_count.fetch_add(1, std::memory_order_relaxed);
  if (count < kMaxReportedXErrors) {
    Print("[Splash] X error %d (request %d.%d); the splash carries on\n", error->error_code,
          error->request_code, error->minor_code);
  }
  return 0;
}

Display* OpenSplashDisplay() {
  static Display* connection = nullptr;  // main thread only (init)
  if (connection != nullptr) return connection;
  if (XInitThreads() == 0) Print("Warning: XInitThread failed!\n");
  connection = XOpenDisplay(nullptr);
  return connection;
}

int WindowWidthLocked() { return static_cast<int>(image_width) + 2 * margin; }
int ImageAreaHeightLocked() { return static_cast<int>(image_height) + 2 * margin; }

// The largest margin up to the requested one that keeps the window, bar included, inside X's
// coordinate range (image sizes are already bounded by LoadSplashPng).
int FitMargin(int requested, unsigned width, unsigned height) {
  int largest_side = static_cast<int>(std::max(width, height + kBarHeight));
  int room = std::max(0, (kMaxWindowSide - largest_side) / 2);
  return std::clamp(requested, 0, room);
}

void ResizeLocked(Display* display, int window_height) {
  int window_width = WindowWidthLocked();
  XResizeWindow(display, splash_window, static_cast<unsigned>(window_width),
                static_cast<unsigned>(window_height));
  if (back_buffer != 0) XFreePixmap(display, back_buffer);
  back_buffer = XCreatePixmap(display, splash_window, static_cast<unsigned>(window_width),
                              static_cast<unsigned>(window_height),
                              static_cast<unsigned>(splash_context.depth));
}

// Puts `tile` with its left edge at x (possibly left of 0) and cuts it at `limit`.
void PutTileLocked(Display* display, XImage* tile, int x, int y, int limit) {
  int source_x = std::max(0, -x);
  int width = std::min(tile->width, limit - x) - source_x;
  if (width <= 0) return;
  XPutImage(display, back_buffer, splash_gc, tile, source_x, 0, x + source_x, y,
            static_cast<unsigned>(width), static_cast<unsigned>(tile->height));
}

void PaintBarLocked(Display* display, int window_width, int bar_y) {
  if (progress >= 0 && progress <= 100) {
    int fill_end = progress == 100 ? window_width : window_width * progress / 100;
    // Tiles are 4 wide but advance by 3: each covers the darker last column of the one before.
    // A tile that could not be created leaves its part of the bar white.
    if (progressImage != nullptr) {
      for (int x = 0; x < fill_end; x += 3) {
        PutTileLocked(display, progressImage, x, bar_y, window_width);
      }
    }
    if (trackImage != nullptr) {
      for (int x = fill_end; x < window_width; x += 3) {
        PutTileLocked(display, trackImage, x, bar_y, window_width);
      }
    }
  } else if (progress == -1) {
    // Offsets 0 and 10 give the same picture, so the stripes repeat every 11 frames.
    int tile_width = splash::kProgressIndefiniteImageTile.width;
    if (++animation_offset > tile_width) animation_offset = 0;
    if (progressIndefiniteImage != nullptr) {
      for (int x = animation_offset - tile_width; x < window_width; x += tile_width) {
        PutTileLocked(display, progressIndefiniteImage, x, bar_y, window_width);
      }
    }
  }
}

XImage* CreateTile(Display* display, const splash::SplashTile& tile, const char* name) {
  XImage* image = XCreateImage(
      display, splash_context.visual, static_cast<unsigned>(splash_context.depth), ZPixmap, 0,
      nullptr, static_cast<unsigned>(tile.width), static_cast<unsigned>(tile.height), 32, 0);
  if (image != nullptr) {
    image->data = static_cast<char*>(
        calloc(static_cast<size_t>(tile.height), static_cast<size_t>(image->bytes_per_line)));
    if (image->data == nullptr) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (image == nullptr) {
    Print("[Splash] Failed to create XImage for %s\n", name);
    return nullptr;
  }
  splash::FillTileImage(image, tile, splash_context.depth);
  return image;
}

void* AnimationThread(void*) {
  const timespec frame = {0, kFrameMs * 1000000L};
  for (;;) {
    PaintSplash();
    nanosleep(&frame, nullptr);
  }
  return nullptr;
}

// Takes events only once they are there (XPending never waits for one) and waits for the next
// on the connection itself, outside Xlib: with libX11 before 1.8 (Debian 11, RHEL 8) a thread
// waiting inside XNextEvent while another waits for a reply (the painters' XSync) hangs both.
void* EventThread(void* arg) {
  Display* display = static_cast<Display*>(arg);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose) {
        PaintSplash();
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == splash_window) {
        return nullptr;
      }
    }
    // Another thread may read what woke this one (a reply it waits for): the bound keeps a missed
    // wake-up from costing more than a frame.
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, kFrameMs);
  }
}

// Threads are named "splash-<name>" so that they can be told apart in a debugger or in /proc.
void StartDetachedThread(void* (*body)(void*), void* arg, const char* name) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, body, arg) != 0) {
    Print("[Splash] Failed to start the %s thread\n", name);
  } else {
    char thread_name[16];
    snprintf(thread_name, sizeof thread_name, "splash-%s", name);
    pthread_setname_np(thread, thread_name);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

namespace splash {

void init() {
  const char* display_name = getenv("DISPLAY");
  if (display_name == nullptr) display_name = "";
  Print("[Splash] init()\n");
  if (splash_display.load(std::memory_order_acquire) != nullptr) return;

  Print("[Splash] Connecting to display %s\n", display_name);
  Display* display = OpenSplashDisplay();
  if (display == nullptr) {
    fprintf(stderr, "[Splash] Can't open display %s\n", display_name);
    fflush(stderr);
    return;
  }
  Print("[Splash] Initialising X connection...\n");
  XSetErrorHandler(OnXError);

  int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  Colormap colormap = DefaultColormap(display, screen);
  white_pixel = WhitePixel(display, screen);

  unsigned width;
  unsigned height;
  {
    SplashLockGuard lock;
    width = image_width;
    height = image_height;
  }
  splash_window = XCreateSimpleWindow(display, RootWindow(display, screen), 200, 200, width, height,
                                      0, white_pixel, white_pixel);
  XSelectInput(display, splash_window, ExposureMask | StructureNotifyMask);
  splash_context = SplashContext{display, splash_window, visual, depth};

  Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  long splash_type = static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_SPLASH", False));
  XChangeProperty(display, splash_window, window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&splash_type), 1);

  splash_gc = XCreateGC(display, splash_window, 0, nullptr);

  progressImage = CreateTile(display, kProgressImageTile, "progressImage");
  progressIndefiniteImage =
      CreateTile(display, kProgressIndefiniteImageTile, "progressIndefiniteImage");
  trackImage = CreateTile(display, kTrackImageTile, "trackImage");

  XColor grey;
  if (XParseColor(display, colormap, "#D2D2D2", &grey) != 0 &&
      XAllocColor(display, colormap, &grey) != 0) {
    grey_pixel = grey.pixel;
  } else {
    // A full colormap: a black frame is still a frame.
    grey_pixel = BlackPixel(display, screen);
  }
  splash_display.store(display, std::memory_order_release);
}

bool HasDisplay() { return splash_display.load(std::memory_order_acquire) != nullptr; }

}  // namespace splash

void SetSplashMargin(int pixels) {
  SplashLockGuard lock;
  requested_margin = std::clamp(pixels, 0, kMaxWindowSide);
}

void configureSplash(const char* png_path) {
  Print("[Splash] configureSplash with URL %s\n", png_path);
  Display* display = splash_display.load(std::memory_order_acquire);
  if (display == nullptr) {
    Print("[Splash] No active display.\n");
    return;
  }
  unsigned width;
  unsigned height;
  {
    SplashLockGuard lock;
    width = image_width;
    height = image_height;
  }
  XImage* loaded = LoadSplashPng(splash_context, png_path, &width, &height);
  XImage* previous;
  {
    SplashLockGuard lock;
    previous = splash_image;
    splash_image = loaded;
    image_width = width;
    image_height = height;
    margin = FitMargin(requested_margin, width, height);
    ResizeLocked(display, ImageAreaHeightLocked());
  }
  // Painters only reach the image under the lock, so the old one is out of use now.
  if (previous != nullptr) XDestroyImage(previous);
  Print("[Splash] Got image of size: %u x %u\n", width, height);
  SetProgress(-100);
}

void showSplash() {
  Print("[Splash] showSplash()\n");
  Display* display = splash_display.load(std::memory_order_acquire);
  if (display == nullptr) return;
  XMapWindow(display, splash_window);
  XFlush(display);
  bool start;
  {
    SplashLockGuard lock;
    start = !threads_started;
    threads_started = true;
  }
  // A second pair of painters would only make the stripes run faster.
  if (!start) return;
  Print("[Splash] Creating splash thread\n");
  StartDetachedThread(EventThread, display, "events");
  StartDetachedThread(AnimationThread, nullptr, "animate");
}

void hideSplash() {
  Print("[Splash] hideSplash()\n");
  Display* display = splash_display.load(std::memory_order_acquire);
  if (display == nullptr) return;
  XUnmapWindow(display, splash_window);
  XFlush(display);
}

void SetProgress(int value) {
  if (value < -100) value = 0;
  if (value > 100) value = 100;
  Display* display = splash_display.load(std::memory_order_acquire);
  if (display == nullptr) return;
  {
    SplashLockGuard lock;
    if (value == progress) return;
    if (progress == -100) ResizeLocked(display, ImageAreaHeightLocked() + kBarHeight);
    progress = value;
  }
  // The lock is not recursive: painting takes it again.
  PaintSplash();
}

void ReleaseSplashLock() {
  Display* display = splash_display.load(std::memory_order_acquire);
  if (display == nullptr) return;
  SplashLockGuard lock;
  XSync(display, False);
}

void PaintSplash() {
  Display* display = splash_display.load(std::memory_order_acquire);
  if (display == nullptr) return;
  SplashLockGuard lock;
  if (back_buffer == 0) return;  // nothing to show before configureSplash
  int window_width = WindowWidthLocked();
  int image_area_height = ImageAreaHeightLocked();
  int full_height = image_area_height + kBarHeight;

  XSetForeground(display, splash_gc, white_pixel);
  XFillRectangle(display, back_buffer, splash_gc, 0, 0, static_cast<unsigned>(window_width),
                 static_cast<unsigned>(full_height));
  if (splash_image != nullptr) {
    XPutImage(display, back_buffer, splash_gc, splash_image, 0, 0, margin, margin, image_width,
              image_height);
  }
  // The outline's stated size is one less than the pixels it covers.
  int frame_height = progress == -100 ? image_area_height : full_height;
  XSetForeground(display, splash_gc, grey_pixel);
  XDrawRectangle(display, back_buffer, splash_gc, 0, 0, static_cast<unsigned>(window_width - 1),
                 static_cast<unsigned>(frame_height - 1));
  PaintBarLocked(display, window_width, image_area_height);

  // One copy per frame, so the window never shows a half-drawn one; the round trip makes the
  // frame visible before the caller goes on.
  XCopyArea(display, back_buffer, splash_window, splash_gc, 0, 0,
            static_cast<unsigned>(window_width), static_cast<unsigned>(full_height), 0, 0);
  XSync(display, False);
}
