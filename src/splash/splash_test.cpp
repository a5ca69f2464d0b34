// The splash window on a real X server. The splash is one per process and its threads run until
// the process ends, so each test drives it in a forked child (SplashProcess) through a small
// command pipe, while the test itself looks at the window from a second X connection.
//
// GoogleTest comes first: Xlib's macros (None, Bool) would break its headers.
// clang-format off
#include <gtest/gtest.h>
#include "splash/splash.h"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "splash/splash_image.h"
#include "support/splash_fixtures.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace {

using testsupport::RawPicture;
using testsupport::Screenshot;

constexpr int kReplySeconds = 30;

// The splash's own threads, known by their names ("splash-events", "splash-animate").
int CountSplashThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string name =
        testsupport::ReadFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
    count += name.rfind("splash-", 0) == 0;
  }
  closedir(tasks);
  return count;
}

// SetProgress from a second thread (as the download thread does) while the painters run and the
// main thread hides, shows and sets the bar too; then the run flow's ending and the splash
// demonstration's showing again after it.
void Stress(int milliseconds) {
  std::atomic<bool> stop{false};
  std::thread downloader([&stop] {
    for (int i = 0; !stop.load(); ++i) {
      int step = i % 130;
      SetProgress(step <= 100 ? step : (step % 2 == 0 ? -1 : 150));
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    if (i % 10 == 0) hideSplash();
    if (i % 10 == 5) showSplash();
    SetProgress(i % 3 == 0 ? -1 : i % 101);
    PaintSplash();
  }
  stop = true;
  downloader.join();
  ReleaseSplashLock();
  showSplash();
  SetProgress(-1);
  SetProgress(50);
  PaintSplash();
}

// Runs one command of the pipe protocol in the child; the answer goes back as one line.
std::string Execute(const std::string& line) {
  size_t space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "init")
    splash::init();
  else if (verb == "margin")
    SetSplashMargin(atoi(arg.c_str()));
  else if (verb == "configure")
    configureSplash(arg.c_str());
  else if (verb == "show")
    showSplash();
  else if (verb == "hide")
    hideSplash();
  else if (verb == "progress")
    SetProgress(atoi(arg.c_str()));
  else if (verb == "paint")
    PaintSplash();
  else if (verb == "release")
    ReleaseSplashLock();
  else if (verb == "threads")
    return "ok " + std::to_string(CountSplashThreads());
  else if (verb == "stress")
    Stress(atoi(arg.c_str()));
  else
    return "unknown " + verb;
  return "ok";
}

// A child process that owns the process-wide splash. Its standard output and error go to files.
class SplashProcess {
 public:
  // `display` empty: DISPLAY unset in the child.
  SplashProcess(const std::string& display, const std::string& dir)
      : out_path_(dir + "/splash.out"), err_path_(dir + "/splash.err") {
    int commands[2];
    int replies[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) return;
    fflush(stdout);  // or the child would write the test's buffered lines again
    fflush(stderr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies (a crash, a timeout) must not leave its child, and with it a client
      // that keeps the X server alive, behind.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(121);
      // The parent's ends: holding the command pipe's write end would hide the parent's end.
      close(commands[1]);
      close(replies[0]);
      RunChild(commands[0], replies[1], display);
    }
    close(commands[0]);
    close(replies[1]);
    command_fd_ = commands[1];
    reply_fd_ = replies[0];
  }

  ~SplashProcess() {
    Finish();
    if (command_fd_ >= 0) close(command_fd_);
    if (reply_fd_ >= 0) close(reply_fd_);
  }
  SplashProcess(const SplashProcess&) = delete;
  SplashProcess& operator=(const SplashProcess&) = delete;

  // Sends one command and waits for its answer ("ok", "ok <value>"); "" when the child died or
  // did not answer in time.
  std::string Call(const std::string& command) {
    if (pid_ <= 0) return "";
    std::string line = command + "\n";
    if (write(command_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return "";
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReplySeconds);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p = {reply_fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      if (read(reply_fd_, &c, 1) != 1) return "";
      if (c == '\n') return reply;
      reply += c;
    }
    return "";
  }

  // Ends the child (exit status 0 when it ended normally), or kills it when it does not answer.
  int Finish() {
    if (pid_ <= 0) return status_;
    Call("exit");
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = -1;
    return status_;
  }

  std::string Out() const { return testsupport::ReadFile(out_path_); }
  std::string Err() const { return testsupport::ReadFile(err_path_); }

 private:
  [[noreturn]] void RunChild(int command_fd, int reply_fd, const std::string& display) {
    if (display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display.c_str(), 1);
    }
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
    FILE* in = fdopen(command_fd, "r");
    char buffer[8192];
    while (in != nullptr && fgets(buffer, sizeof buffer, in) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "exit") break;
      std::string reply = Execute(line) + "\n";
      if (write(reply_fd, reply.data(), reply.size()) < 0) break;
    }
    fflush(stdout);
    fflush(stderr);
    // exit, not _exit: a ThreadSanitizer build reports its findings (and fails the status) here.
    exit(0);
  }

  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  int status_ = -1;
  int command_fd_ = -1;
  int reply_fd_ = -1;
};

std::vector<std::string> Lines(const std::string& text) { return testsupport::SplitLines(text); }

// A picture whose every pixel is known: red grows to the right, green downwards.
uint32_t GradientColour(int x, int y, int width, int height) {
  uint32_t r = static_cast<uint32_t>(x * 255 / (width - 1));
  uint32_t g = static_cast<uint32_t>(y * 255 / (height - 1));
  return r << 16 | g << 8 | 0xC0;
}

RawPicture Gradient(int width, int height) {
  RawPicture picture{width, height, "rgb", 8, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = GradientColour(x, y, width, height);
      picture.samples.push_back(static_cast<uint8_t>(c >> 16));
      picture.samples.push_back(static_cast<uint8_t>(c >> 8));
      picture.samples.push_back(static_cast<uint8_t>(c));
    }
  }
  return picture;
}

// Saves a screenshot when TESSARIN_SPLASH_SHOTS names a folder (bench/splash_screenshots.sh).
void MaybeSave(const Screenshot& shot, const std::string& name) {
  const char* folder = getenv("TESSARIN_SPLASH_SHOTS");
  if (folder == nullptr || *folder == '\0') return;
  EXPECT_TRUE(testsupport::WriteScreenshotPng(shot, std::string(folder) + "/" + name));
}

// One X server per test at the depth of the parameter, the splash child, and a connection of
// the test's own for looking at the window.
class SplashWindowTest : public ::testing::TestWithParam<int> {
 protected:
  SplashWindowTest() : xvfb_(GetParam()) {}

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    splash_ = std::make_unique<SplashProcess>(xvfb_.display(), dir_.path());
    x_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(x_, nullptr);
    XColor grey;
    Colormap colormap = DefaultColormap(x_, DefaultScreen(x_));
    ASSERT_TRUE(XParseColor(x_, colormap, "#D2D2D2", &grey) && XAllocColor(x_, colormap, &grey));
    grey_ = grey.pixel;
    white_ = WhitePixel(x_, DefaultScreen(x_));
  }
  void TearDown() override {
    if (splash_) {
      EXPECT_EQ(splash_->Finish(), 0) << splash_->Err();
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  void Do(const std::string& command) {
    ASSERT_EQ(splash_->Call(command), "ok") << command << "\n" << splash_->Out() << splash_->Err();
  }

  // Starts the splash: init, margin, configure with `png`; returns its window.
  Window Configure(int margin, const std::string& png) {
    Do("init");
    Window window = 0;
    std::vector<testsupport::XWindowId> windows = testsupport::TopLevelWindows(x_);
    EXPECT_EQ(windows.size(), 1u);
    if (!windows.empty()) window = windows[0];
    Do("margin " + std::to_string(margin));
    Do("configure " + png);
    return window;
  }

  std::string MakeGradientPng(int width, int height) {
    std::string path =
        dir_ / ("gradient-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    EXPECT_EQ(testsupport::MakePng(Gradient(width, height), {}, "PNG24:" + path, dir_.path()), "");
    return path;
  }

  // Maps the window from this connection (without the splash's threads, so that frames happen
  // only when a test asks for them) and waits until the server shows it.
  void MapWithoutThreads(Window window) {
    XMapWindow(x_, window);
    XSync(x_, False);
    for (int i = 0; i < 500; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_, window, &a) != 0 && a.map_state == IsViewable) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the window never became viewable";
  }

  Screenshot Shot(Window window) {
    Screenshot shot;
    XSync(x_, False);
    EXPECT_TRUE(testsupport::CaptureWindow(x_, window, &shot));
    return shot;
  }

  // The pixel value the display holds for a colour.
  unsigned long Pixel(uint32_t rgb) const {
    unsigned r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (GetParam() == 16) return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    return rgb;
  }
  unsigned long TilePixel(const splash::SplashTile& tile, int column, int row) const {
    return Pixel(splash::TileColour(tile, column, row));
  }

  // Checks the bar band of a percentage bar. Tiles are 4 wide but advance by 3, so only columns
  // 0 to 2 of each ever show: fill tiles from x = 0 up to fill_end, track tiles from fill_end on.
  void ExpectPercentBar(const Screenshot& shot, int bar_y, int fill_end) {
    int failures = 0;
    for (int row = 0; row < 18; ++row) {
      for (int x = 0; x < shot.width; ++x) {
        unsigned long want = x < fill_end
                                 ? TilePixel(splash::kProgressImageTile, x % 3, row)
                                 : TilePixel(splash::kTrackImageTile, (x - fill_end) % 3, row);
        unsigned long got = shot.At(x, bar_y + row);
        if (got != want && ++failures <= 5) {
          ADD_FAILURE() << (x < fill_end ? "fill" : "track") << " pixel " << x << "," << row
                        << " is " << std::hex << got << ", not " << want;
        }
      }
    }
  }

  int Threads() {
    std::string reply = splash_->Call("threads");
    return reply.rfind("ok ", 0) == 0 ? atoi(reply.c_str() + 3) : -1;
  }

  testsupport::Xvfb xvfb_;
  testsupport::TempDir dir_{"splash-window"};
  std::unique_ptr<SplashProcess> splash_;
  Display* x_ = nullptr;
  unsigned long grey_ = 0;
  unsigned long white_ = 0;
};

TEST_P(SplashWindowTest, GeometryFrameImageAndPercentBar) {
  Window window = Configure(20, MakeGradientPng(300, 100));
  EXPECT_NE(splash_->Out().find("[Splash] Got image of size: 300 x 100\n"), std::string::npos);
  MapWithoutThreads(window);
  Do("paint");
  Screenshot shot = Shot(window);
  ASSERT_EQ(shot.width, 340);
  ASSERT_EQ(shot.height, 140);
  for (int x : {0, 1, 170, 338, 339}) {
    EXPECT_EQ(shot.At(x, 0), grey_) << x;
    EXPECT_EQ(shot.At(x, 139), grey_) << x;
  }
  for (int y : {0, 1, 70, 138, 139}) {
    EXPECT_EQ(shot.At(0, y), grey_) << y;
    EXPECT_EQ(shot.At(339, y), grey_) << y;
  }
  for (auto [x, y] :
       {std::pair{1, 1}, {19, 19}, {20, 19}, {19, 20}, {320, 120}, {338, 138}, {170, 130}}) {
    EXPECT_EQ(shot.At(x, y), white_) << x << "," << y;
  }
  int wrong = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 300; ++x) {
      if (shot.At(20 + x, 20 + y) != Pixel(GradientColour(x, y, 300, 100))) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "image pixels differ from the PNG";

  struct Step {
    int progress;
    int fill_end;
  } steps[] = {{50, 170}, {33, 112}, {100, 340}, {0, 0}, {150, 340}, {-150, 0}, {1, 3}};
  for (const Step& step : steps) {
    Do("progress " + std::to_string(step.progress));
    shot = Shot(window);
    ASSERT_EQ(shot.height, 158) << "progress " << step.progress;
    ASSERT_EQ(shot.width, 340);
    SCOPED_TRACE("progress " + std::to_string(step.progress));
    ExpectPercentBar(shot, 140, step.fill_end);
    // The frame now runs around the bar too; the bar covers its part of it.
    EXPECT_EQ(shot.At(0, 139), grey_);
    EXPECT_EQ(shot.At(339, 100), grey_);
    if (step.progress == 50) MaybeSave(shot, "splash-half.png");
  }

  // Back to no bar: the window keeps its height, the bar area turns white and the frame runs
  // around the image area only.
  Do("progress -100");
  shot = Shot(window);
  ASSERT_EQ(shot.height, 158);
  EXPECT_EQ(shot.At(0, 139), grey_);
  EXPECT_EQ(shot.At(200, 139), grey_);
  for (auto [x, y] : {std::pair{0, 140}, {0, 157}, {170, 150}, {339, 157}}) {
    EXPECT_EQ(shot.At(x, y), white_) << x << "," << y;
  }
}

TEST_P(SplashWindowTest, StripesMoveOnePixelPerFrameAndRepeatEvery11Frames) {
  Window window = Configure(20, MakeGradientPng(300, 100));
  Do("progress -1");  // the first frame, offset 1; the window grows for the bar
  MapWithoutThreads(window);
  const int width = 340;
  const int bar_y = 140;
  std::vector<Screenshot> frames;
  for (int i = 0; i < 23; ++i) {
    Do("paint");
    frames.push_back(Shot(window));
    ASSERT_EQ(frames.back().height, 158);
  }
  const splash::SplashTile& tile = splash::kProgressIndefiniteImageTile;
  for (int i = 0; i < 23; ++i) {
    int offset = (2 + i) % 11;  // frames so far: 1 by SetProgress, then one per paint
    int wrong = 0;
    for (int row = 0; row < 18; ++row) {
      for (int x = 0; x < width; ++x) {
        int column = ((x - offset) % 10 + 10) % 10;
        if (frames[i].At(x, bar_y + row) != TilePixel(tile, column, row)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << i << " (offset " << offset << ")";
    if (i + 11 < 23) {
      EXPECT_TRUE(frames[i].pixels == frames[i + 11].pixels) << "frame " << i;
    }
  }
  MaybeSave(frames[3], "splash-stripes.png");

  // Setting the current value again paints nothing: the stripes stay where they are.
  Do("progress -1");
  Screenshot same = Shot(window);
  EXPECT_TRUE(same.pixels == frames.back().pixels);
  // Switching between stripes and percentages never resizes the window again.
  Do("progress 40");
  Do("progress -1");
  EXPECT_EQ(Shot(window).height, 158);
}

// What the PNG header of a case must say, so that each case proves the kind it is about.
struct PngKind {
  int colour_type;  // 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA
  int bit_depth;
  bool transparency_chunk;
  bool interlaced;
};

struct PngCase {
  const char* name;
  RawPicture picture;
  std::vector<std::string> options;  // for convert, before the output
  const char* output_kind;           // convert's output prefix
  PngKind kind;
  std::vector<uint32_t> expected;  // colour of each pixel, row by row
};

std::vector<PngCase> PngCases() {
  const std::vector<uint8_t> four_opaque = {0x12, 0x34, 0x56, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  const std::vector<uint8_t> one_transparent = {0x12, 0x34, 0x56, 255, 255, 0, 0,   0,
                                                0,    255,  0,    255, 0,   0, 255, 255};
  const std::vector<std::string> grey8 = {"-define", "png:color-type=0", "-define",
                                          "png:bit-depth=8"};
  // clang-format off
  std::vector<PngCase> cases = {
      {"rgba", {4, 1, "rgba", 8, {0, 0, 0, 128, 255, 0, 0, 255, 0, 255, 0, 0, 0x12, 0x34, 0x56, 255}},
       {}, "PNG32", {6, 8, false, false}, {0x7F7F7F, 0xFF0000, 0xFFFFFF, 0x123456}},
      {"rgb", {4, 1, "rgb", 8, four_opaque},
       {}, "PNG24", {2, 8, false, false}, {0x123456, 0xFF0000, 0x00FF00, 0x0000FF}},
      {"palette with transparency", {4, 1, "rgba", 8, one_transparent},
       {}, "PNG8", {3, 8, true, false}, {0x123456, 0xFFFFFF, 0x00FF00, 0x0000FF}},
      {"4-bit palette", {4, 1, "rgb", 8, four_opaque},
       {"-define", "png:bit-depth=4"}, "PNG8", {3, 4, false, false},
       {0x123456, 0xFF0000, 0x00FF00, 0x0000FF}},
      {"rgb with transparent colour", {4, 1, "rgba", 8, one_transparent},
       {"-define", "png:color-type=2"}, "PNG", {2, 8, true, false},
       {0x123456, 0xFFFFFF, 0x00FF00, 0x0000FF}},
      {"grey", {4, 1, "gray", 8, {0, 64, 128, 255}},
       grey8, "PNG", {0, 8, false, false}, {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
      {"grey with alpha",
       {4, 1, "rgba", 8, {0x40, 0x40, 0x40, 128, 0, 0, 0, 255, 200, 200, 200, 0, 255, 255, 255, 255}},
       {"-define", "png:color-type=4", "-define", "png:bit-depth=8"}, "PNG", {4, 8, false, false},
       {0x9F9F9F, 0x000000, 0xFFFFFF, 0xFFFFFF}},
      {"16-bit grey", {4, 1, "gray", 16, {0x12, 0x34, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0xFF}},
       {"-define", "png:color-type=0", "-define", "png:bit-depth=16"}, "PNG", {0, 16, false, false},
       {0x121212, 0x808080, 0xFFFFFF, 0x000000}},
      {"16-bit rgb",
       {2, 1, "rgb", 16, {0x12, 0xFF, 0x34, 0x00, 0x56, 0x80, 0xFF, 0x01, 0x00, 0xFE, 0x80, 0x80}},
       {}, "PNG48", {2, 16, false, false}, {0x123456, 0xFF0080}},
      {"16-bit rgba",
       {2, 1, "rgba", 16, {0, 0, 0, 0, 0, 0, 0x80, 0x7F, 0x12, 0x00, 0x34, 0x00, 0x56, 0x00, 0xFF, 0xFF}},
       {}, "PNG64", {6, 16, false, false}, {0x7F7F7F, 0x123456}},
      {"1-bit grey", {4, 1, "gray", 8, {0, 255, 255, 0}},
       {"-define", "png:color-type=0", "-define", "png:bit-depth=1"}, "PNG", {0, 1, false, false},
       {0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000}},
  };
  // clang-format on
  // Interlaced: every pixel different, so that a row from the wrong pass would show.
  PngCase interlaced = {"interlaced", {9, 9, "rgb", 8, {}}, {"-interlace", "PNG"},
                        "PNG24",      {2, 8, false, true},  {}};
  for (int i = 0; i < 81; ++i) {
    uint32_t c = static_cast<uint32_t>(i * 3) << 16 | static_cast<uint32_t>(255 - i) << 8 | 0x42;
    interlaced.picture.samples.push_back(static_cast<uint8_t>(c >> 16));
    interlaced.picture.samples.push_back(static_cast<uint8_t>(c >> 8));
    interlaced.picture.samples.push_back(static_cast<uint8_t>(c));
    interlaced.expected.push_back(c);
  }
  cases.push_back(interlaced);
  return cases;
}

// Every PNG kind, made by ImageMagick, shown in the window with its colours composited over
// white and converted for the display's depth.
TEST_P(SplashWindowTest, EveryPngKindShowsItsColours) {
  std::vector<PngCase> cases = PngCases();
  std::vector<std::string> paths;
  for (const PngCase& c : cases) {
    std::string path = dir_ / (std::string(c.name) + ".png");
    for (char& ch : path) ch = ch == ' ' ? '-' : ch;
    ASSERT_EQ(testsupport::MakePng(c.picture, c.options, std::string(c.output_kind) + ":" + path,
                                   dir_.path()),
              "")
        << c.name;
    testsupport::PngHeader header;
    ASSERT_TRUE(testsupport::ReadPngHeader(path, &header)) << c.name;
    // The file must be of the kind this case is about.
    EXPECT_EQ(header.colour_type, c.kind.colour_type) << c.name;
    EXPECT_EQ(header.bit_depth, c.kind.bit_depth) << c.name;
    EXPECT_EQ(header.has_transparency_chunk, c.kind.transparency_chunk) << c.name;
    EXPECT_EQ(header.interlaced, c.kind.interlaced) << c.name;
    paths.push_back(path);
  }
  // A margin keeps every image pixel clear of the frame.
  const int margin = 2;
  Window window = Configure(margin, paths[0]);
  MapWithoutThreads(window);
  for (size_t i = 0; i < cases.size(); ++i) {
    const PngCase& c = cases[i];
    if (i > 0) Do("configure " + paths[i]);
    Do("paint");
    Screenshot shot = Shot(window);
    ASSERT_EQ(shot.width, c.picture.width + 2 * margin) << c.name;
    for (int y = 0; y < c.picture.height; ++y) {
      for (int x = 0; x < c.picture.width; ++x) {
        uint32_t want = c.expected[static_cast<size_t>(y * c.picture.width + x)];
        EXPECT_EQ(shot.At(margin + x, margin + y), Pixel(want))
            << c.name << " pixel " << x << "," << y << " should be " << std::hex << want;
      }
    }
  }
  std::string out = splash_->Out();
  EXPECT_NE(out.find("[HttpDownloader] RGB Image found\n"), std::string::npos);
  EXPECT_NE(out.find("[HttpDownloader] RGB - ALPHA Image found\n"), std::string::npos);
}

// A PNG that cannot be loaded leaves no picture behind: the window is white with its frame, at
// the size known so far, and the bar works as usual.
TEST_P(SplashWindowTest, MissingImageShowsWhiteWindowWithFrame) {
  std::string good = MakeGradientPng(30, 10);
  Window window = Configure(20, dir_ / "absent.png");
  EXPECT_NE(splash_->Out().find("[HttpDownloader] Unable to open file for reading: " +
                                (dir_ / "absent.png") + "\n"),
            std::string::npos);
  MapWithoutThreads(window);
  Do("paint");
  Screenshot shot = Shot(window);
  ASSERT_EQ(shot.width, 140);  // the initial 100 x 100 plus the margins
  ASSERT_EQ(shot.height, 140);
  int wrong = 0;
  for (int y = 1; y < 139; ++y) {
    for (int x = 1; x < 139; ++x) wrong += shot.At(x, y) != white_;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(shot.At(0, 0), grey_);
  EXPECT_EQ(shot.At(139, 139), grey_);

  // A good image, then a broken one: the size stays (the old one), the old picture goes.
  Do("configure " + good);
  ASSERT_TRUE(testsupport::WriteFile(dir_ / "broken.png", "no picture"));
  Do("configure " + (dir_ / "broken.png"));
  Do("progress 50");
  shot = Shot(window);
  ASSERT_EQ(shot.width, 70);
  ASSERT_EQ(shot.height, 50 + 18);
  wrong = 0;
  for (int y = 1; y < 50; ++y) {
    for (int x = 1; x < 69; ++x) wrong += shot.At(x, y) != white_;
  }
  EXPECT_EQ(wrong, 0);
  ExpectPercentBar(shot, 50, 35);
}

TEST_P(SplashWindowTest, ShowStartsOnePairOfThreadsHideKeepsThemRunning) {
  Window window = Configure(0, MakeGradientPng(60, 20));
  int before = Threads();
  ASSERT_EQ(before, 0);

  XWindowAttributes a;
  ASSERT_NE(XGetWindowAttributes(x_, window, &a), 0);
  EXPECT_EQ(a.map_state, IsUnmapped);
  EXPECT_EQ(a.x, 200);
  EXPECT_EQ(a.y, 200);
  Atom type = XInternAtom(x_, "_NET_WM_WINDOW_TYPE", False);
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(x_, window, type, 0, 16, False, XA_ATOM, &actual_type, &format,
                               &count, &after, &data),
            Success);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(data)[0], XInternAtom(x_, "_NET_WM_WINDOW_TYPE_SPLASH", False));
  XFree(data);

  Do("show");
  EXPECT_EQ(Threads(), before + 2);
  Do("progress -1");
  // The animation thread keeps the stripes moving on its own.
  Screenshot first = Shot(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Shot(window).pixels != first.pixels);

  Do("show");
  Do("show");
  EXPECT_EQ(Threads(), before + 2);
  Do("hide");
  ASSERT_NE(XGetWindowAttributes(x_, window, &a), 0);
  EXPECT_EQ(a.map_state, IsUnmapped);
  EXPECT_EQ(Threads(), before + 2);
  Do("release");
  Do("show");
  ASSERT_NE(XGetWindowAttributes(x_, window, &a), 0);
  EXPECT_EQ(a.map_state, IsViewable);
  Do("progress 100");
  ExpectPercentBar(Shot(window), 20, 60);

  std::vector<std::string> lines = Lines(splash_->Out());
  int thread_lines = 0;
  for (const std::string& line : lines) thread_lines += line == "[Splash] Creating splash thread";
  EXPECT_EQ(thread_lines, 1);
}

// Another client destroying the window ends the event thread; the X errors that the painters
// then meet are reported, a few of them, and the process carries on.
TEST_P(SplashWindowTest, WindowDestroyedByAnotherClientIsSurvived) {
  Window window = Configure(0, MakeGradientPng(60, 20));
  int before = 0;
  Do("show");
  Do("progress -1");
  ASSERT_EQ(Threads(), before + 2);
  XDestroyWindow(x_, window);
  XSync(x_, False);
  int threads = -1;
  for (int i = 0; i < 100 && threads != before + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads = Threads();
  }
  EXPECT_EQ(threads, before + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Do("progress 50");
  Do("hide");
  int error_lines = 0;
  for (const std::string& line : Lines(splash_->Out())) {
    error_lines += line.rfind("[Splash] X error ", 0) == 0;
  }
  EXPECT_GE(error_lines, 1);
  EXPECT_LE(error_lines, 5);
}

// SetProgress from a second thread while both painters run, then ReleaseSplashLock and showing
// again. In a ThreadSanitizer build (-DTESSARIN_TSAN=ON) any race fails the child's status.
TEST_P(SplashWindowTest, ConcurrentProgressWhilePaintingIsSafe) {
  Configure(10, MakeGradientPng(120, 40));
  Do("show");
  Do("stress 1500");
  EXPECT_EQ(splash_->Finish(), 0) << splash_->Err();
  EXPECT_EQ(splash_->Err().find("ThreadSanitizer"), std::string::npos) << splash_->Err();
}

TEST_P(SplashWindowTest, TextsWithADisplay) {
  std::string png = MakeGradientPng(30, 10);
  Do("init");
  Do("init");
  Do("configure " + png);
  Do("show");
  Do("hide");
  std::vector<std::string> expected = {
      "[Splash] init()",
      "[Splash] Connecting to display " + xvfb_.display(),
      "[Splash] Initialising X connection...",
      "[Splash] init()",
      "[Splash] configureSplash with URL " + png,
      "[HttpDownloader] RGB Image found",
      "Byte order is 0 (LSB=0)",
      "[Splash] Got image of size: 30 x 10",
      "[Splash] showSplash()",
      "[Splash] Creating splash thread",
      "[Splash] hideSplash()",
  };
  EXPECT_EQ(Lines(splash_->Out()), expected);
  EXPECT_EQ(splash_->Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, SplashWindowTest, ::testing::Values(24, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Depth" + std::to_string(info.param);
                         });

// Without a reachable display every call is a no-op apart from its texts.
TEST(SplashWithoutDisplay, EveryCallIsANoOpAndPrintsItsTexts) {
  // A display number no server listens on: a socket path that does not exist.
  std::string unreachable = ":" + std::to_string(6000 + getpid() % 1000);
  for (const std::string& display : {std::string(), unreachable}) {
    testsupport::TempDir dir("splash-nodisplay");
    SplashProcess splash(display, dir.path());
    for (const char* command : {"init", "margin 20", "configure /nowhere/x.png", "show",
                                "progress -1", "progress 50", "paint", "hide", "release", "init"}) {
      ASSERT_EQ(splash.Call(command), "ok") << command << splash.Err();
    }
    EXPECT_EQ(splash.Call("threads"), "ok 0");
    EXPECT_EQ(splash.Finish(), 0);
    std::vector<std::string> expected = {
        "[Splash] init()",
        "[Splash] Connecting to display " + display,
        "[Splash] configureSplash with URL /nowhere/x.png",
        "[Splash] No active display.",
        "[Splash] showSplash()",
        "[Splash] hideSplash()",
        "[Splash] init()",
        "[Splash] Connecting to display " + display,
    };
    EXPECT_EQ(Lines(splash.Out()), expected) << "DISPLAY=" << display;
    std::string cannot = "[Splash] Can't open display " + display + "\n";
    EXPECT_EQ(splash.Err(), cannot + cannot) << "DISPLAY=" << display;
  }
}

}  // namespace
