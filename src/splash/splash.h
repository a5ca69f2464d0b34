// The splash window: the splash image on white with a grey frame and an 18-pixel progress bar,
// kept painted by an animation thread and an event thread. Without a reachable X display every
// call is a no-op. The main thread calls everything; SetProgress may also come from the download
// thread; the painting threads only call PaintSplash.
#pragma once

namespace splash {
// Opens the display and creates the window; a second call only prints "[Splash] init()".
void init();
}  // namespace splash

void SetSplashMargin(int pixels);
void configureSplash(const char* png_path);
void showSplash();
void hideSplash();
// -100: no bar; -1: indefinite stripes; 0 to 100: percent filled.
void SetProgress(int value);
void ReleaseSplashLock();
void PaintSplash();
