/*
 * Starts an Xvfb child process, learns its display number through a pipe and keeps one connection
 * open to it; the destructor closes that connection and ends the child. A constructor that fails
 * records error_ and leaves keeper_ null, and if the child was already running the destructor
 * still stops it. Captures copy a window's raw pixels and colour masks into a Screenshot, so that
 * conversion to RGB and writing a PNG need no X connection afterwards.
 */
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

constexpr int kStartSeconds = 20;

// Reads what Xvfb writes to its -displayfd pipe (the display number and a line end) until the
// line is complete, the pipe closes or the time is up.
std::string ReadDisplayNumber(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (text.find('\n') == std::string::npos) {
    // The time left is worked out anew on each round, so signals and partial reads cannot stretch
    // the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[32];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that no write end is open any more, so an Xvfb that exits early ends the
    // wait at once.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // Without the line end the text may be half a number, such as "1" of "12", so it is not used.
  size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

int ChannelBits(unsigned long mask) {
  int bits = 0;
  for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
  return bits;
}

uint32_t Widen(unsigned long pixel, unsigned long mask) {
  // A visual without colour masks, such as a palette one, yields 0 here; the search below needs at
  // least one set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  int bits = ChannelBits(mask);
  unsigned long value = (pixel & mask) >> shift;
  // A channel wider than 8 bits loses its low bits: 1023 of a 10-bit channel becomes 1023 >> 2 =
  // 255.
  if (bits >= 8) return static_cast<uint32_t>(value >> (bits - 8));
  // Repeat the high bits into the low ones, as X servers do when they widen a channel.
  uint32_t wide = 0;
  for (int filled = 0; filled < 8; filled += bits)
    wide = (wide << bits) | static_cast<uint32_t>(value);
  // Drops the bits filled beyond 8. For a 5-bit value of 21 the loop runs twice, giving 21 * 32 +
  // 21 = 693 in 10 bits; the shift is 2 * 5 - 8 = 2 and the result 173.
  return wide >> (((8 + bits - 1) / bits) * bits - 8);
}

}  // namespace

Xvfb::Xvfb(int depth, int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + strerror(errno);
    return;
  }
  // The child gets the write end at a fixed number without close-on-exec (dup2 clears it).
  int child_fd = fds[1] == 3 ? 4 : 3;
  std::string fd_text = std::to_string(child_fd);
  std::string screen =
      std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   screen, "-nolisten",  "tcp",   "-ac",     "-terminate"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn call has
  // returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // child_fd must differ from fds[1], because a dup2 onto the same number could leave
  // close-on-exec set and Xvfb would lose the pipe. With the write end at 3 the child gets 4,
  // otherwise 3.
  posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a test's clean-up of other children never reaches it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose number is the child's own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  // posix_spawnp returns the error number rather than setting errno, so that value goes to
  // strerror.
  int spawn_error = posix_spawnp(&pid_, "Xvfb", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copy of the write end has to go before the read; while it is open the pipe never
  // reports its end, and a dead Xvfb would cost the full wait.
  close(fds[1]);
  if (spawn_error != 0) {
    pid_ = -1;
    close(fds[0]);
    error_ = std::string("cannot start Xvfb: ") + strerror(spawn_error);
    return;
  }
  std::string number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb reported no display number within " + std::to_string(kStartSeconds) + " s";
    return;
  }
  display_ = ":" + number;
  // This has to be the first client: under -terminate, a test client that came and went before it
  // would take the server down.
  keeper_ = XOpenDisplay(display_.c_str());
  if (keeper_ == nullptr) error_ = "cannot connect to Xvfb on " + display_;
}

Xvfb::~Xvfb() {
  if (keeper_ != nullptr) XCloseDisplay(keeper_);
  // Without this guard a pid_ of -1 would make kill signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Gives the server about 100 * 50 ms = 5 s to end by itself. After SIGKILL the wait blocks, so
  // that no zombie is left.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

uint32_t Screenshot::Rgb(int x, int y) const {
  unsigned long p = At(x, y);
  return Widen(p, red_mask) << 16 | Widen(p, green_mask) << 8 | Widen(p, blue_mask);
}

bool CaptureWindow(XConnection display, XWindowId window, Screenshot* shot) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  // XGetImage on a window that is not viewable is a protocol error, so this is asked first. *shot
  // is written only after the last check, and CaptureWhenDrawn relies on a failed call leaving it
  // unchanged.
  if (attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  shot->width = image->width;
  shot->height = image->height;
  shot->depth = attributes.depth;
  shot->red_mask = attributes.visual->red_mask;
  shot->green_mask = attributes.visual->green_mask;
  shot->blue_mask = attributes.visual->blue_mask;
  shot->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      shot->pixels[static_cast<size_t>(y) * image->width + x] = XGetPixel(image, x, y);
    }
  }
  XDestroyImage(image);
  return true;
}

std::vector<XWindowId> TopLevelWindows(XConnection display) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<XWindowId> windows;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) ==
      0) {
    return windows;
  }
  windows.assign(children, children + count);
  // A root without children gives a null list with count 0: the assignment above is then empty and
  // there is nothing to free.
  if (children != nullptr) XFree(children);
  return windows;
}

bool WriteScreenshotPng(const Screenshot& shot, const std::string& path) {
  // The "e" asks glibc for close-on-exec, so processes started meanwhile do not inherit the file.
  // The pointer closes it on each way out.
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wbe"), fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(static_cast<size_t>(shot.width) * 3);
  // A libpng error in the calls below jumps back here with a nonzero value. row is created before
  // this point because a jump past the construction of a C++ object would skip its destructor.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(shot.width),
               static_cast<png_uint_32>(shot.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      uint32_t rgb = shot.Rgb(x, y);
      row[3 * x] = static_cast<png_byte>(rgb >> 16);
      row[3 * x + 1] = static_cast<png_byte>(rgb >> 8);
      row[3 * x + 2] = static_cast<png_byte>(rgb);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace testsupport
