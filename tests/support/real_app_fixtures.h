// Debian's jEdit packed as the vendor guide (docs/vendors.md) packs it, for the end-to-end test
// and the benchmark of a real desktop application: its JRE made with jlink, its release folder
// staged as the guide stages it, the guide's configuration, and its main window found on an X
// server. Test and benchmark code only; any thread.
#pragma once

#include <string>

#include "support/x_windows.h"

namespace realapp {

constexpr char kJeditHome[] = "/usr/share/jedit";
constexpr char kJeditIcon[] = "/usr/share/icons/hicolor/48x48/apps/jedit.png";
constexpr char kJeditMainClass[] = "org.gjt.sp.jedit.jEdit";
// What "java -cp" names the windows of a JVM whose main class is jEdit's: the main class with
// each '.' turned into '-'.
constexpr char kJeditWindowClass[] = "org-gjt-sp-jedit-jEdit";
// The title of jEdit's main window begins so ("jEdit - Untitled-1"); its help window's does not.
constexpr char kJeditMainWindowTitle[] = "jEdit - ";
// The guide's install: app_name jEdit, per user.
constexpr char kJeditMasterFolder[] = ".Tessarin/Tessarin-jEdit";  // under the home folder

// True when Debian's jedit package is installed (scripts/setup.sh installs it).
bool JeditInstalled();  // its jar, at least

// A JRE with the modules jEdit needs, made by the system JDK's jlink into folder (which must not
// exist); false with *error set when it fails.
bool MakeJeditJre(const std::string& folder, std::string* error);

// The guide's jEdit configuration as written (the first ini block of its jEdit walkthrough); ""
// when the guide has none.
std::string GuideJeditConfig();

// Stages the release folder as the guide does (jedit/ with its links resolved, jedit.png,
// splash.png from jEdit's jar), with a copy of jre and the test signing key as release.key, and
// writes the guide's configuration as jedit.conf, changed in two lines only: no update server
// (tests talk to none but their own, and an installer that carries its JRE and application needs
// none) and the fastest compression. Returns the configuration's path, or "" with *error set.
std::string StageJeditRelease(const std::string& stage, const std::string& jre,
                              std::string* error);

// Waits up to timeout_ms for jEdit's main window to be mapped; 0 when it did not appear.
testsupport::XWindowId WaitForJeditWindow(testsupport::XClient& client, int timeout_ms);

}  // namespace realapp
