// The splash window: the splash image on white with a grey frame and an 18-pixel progress bar,
// kept painted by an animation thread and an event thread. Without a reachable X display every
// call is a no-op. The main thread calls everything; SetProgress may also come from the download
// thread; the painting threads only call PaintSplash. One splash per process, alive until exit.
#pragma once

namespace splash {
// Opens the display and creates the window; a second call only prints "[Splash] init()".
void init();
// True once init has opened the display. Any thread.
bool HasDisplay();
}  // namespace splash

// Pixels of white around the image on every side (negative values count as 0). Call before
// configureSplash; it takes effect there.
void SetSplashMargin(int pixels);
// Loads the splash PNG, sizes the window to it and hides the bar. A PNG that cannot be loaded
// leaves a white window with its frame.
void configureSplash(const char* png_path);
// Maps the window; the first call also starts the event and animation threads.
void showSplash();
void hideSplash();
// -100: no bar; -1: indefinite stripes; 0 to 100: percent filled. Values beyond 100 count as
// 100, values below -100 as 0. Any thread.
void SetProgress(int value);
// The run flow's last splash call. The splash lock is never destroyed (the painters run until
// the process exits, and the splash may be shown again afterwards): this only waits until every
// frame painted so far has reached the X server.
void ReleaseSplashLock();
// Paints one whole frame into the back buffer and copies it to the window. Any thread.
void PaintSplash();
