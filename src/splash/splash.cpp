// Placeholder until the X11 splash lands: every operation is a no-op, as without a display.
#include "splash/splash.h"

namespace splash {
void init() {}
}  // namespace splash

void SetSplashMargin(int) {}
void configureSplash(const char*) {}
void showSplash() {}
void hideSplash() {}
void SetProgress(int) {}
void ReleaseSplashLock() {}
void PaintSplash() {}
