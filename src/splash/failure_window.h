// The failure window: a small X11 window (Xlib only, drawn like the splash through a back buffer)
// that tells the user in one line what failed and where the log file is, and closes on a click, a
// key or after a minute. It runs in a process of its own, the launcher started again with
// kFailureWindowSwitch: the failing process may be ending on any of its threads while the
// splash's painters still hold the splash lock and its display connection, and a fresh
// single-threaded process shares none of those locks. The failing process only prints the same
// two lines on standard error, starts the window process and waits until the window is up.
#pragma once

#include <string>

// The launcher's first argument that runs the window program instead of a launcher run. Not a
// user switch: only ShowFailureNotice passes it.
inline constexpr char kFailureWindowSwitch[] = "--tessarin-failure-window";
// How long the window stays up without a click or a key.
inline constexpr int kFailureWindowTimeoutMs = 60000;

// What a failed run shows.
struct FailureNotice {
  std::string title;     // what did not work, such as "Hello Demo could not start"
  std::string reason;    // one line in plain words: what failed
  std::string log_path;  // "" when no log file was opened
};

// The window's name: the title and the log file's path, so that a window list shows both.
std::string FailureWindowName(const FailureNotice& notice);
// The second line, under the reason: where the log file is (or that none was written). The
// terminal gets the reason and this line.
std::string FailureLogLine(const FailureNotice& notice);

// In the failing process, on the thread that ends it: writes the two lines to standard error
// (with write(2), no stdio lock), and with show_window starts the window program and waits until
// its window is mapped, it gave up (no display), or a few seconds passed. True when the window is
// up. Never ends the process.
bool ShowFailureNotice(const FailureNotice& notice, bool show_window);

// The window program's first step, in its own process before anything else: closes every
// descriptor the failing process handed down beyond the standard streams and the ready descriptor
// (a lock or a caller's pipe must not stay open while the window is up) and changes to "/" (the
// window must not keep a folder busy). posix_spawn can do either itself only on newer C libraries
// than the launcher runs on.
void LeaveTheStartersResources();

// The window program: argv as the launcher received it (argv[1] is kFailureWindowSwitch, then the
// ready descriptor, the time-out in milliseconds, the title and the two lines). Writes one byte
// to the ready descriptor once the window is mapped. Returns the process's exit status: 0 after
// the window was shown and closed, 2 without a display, 3 for a malformed command line.
int RunFailureWindowProgram(int argc, char** argv);
