// Fixtures for the decision and launch tests: installed master folders (an updater folder with its
// launch file, private JRE folders in their intact and broken shapes), wrapped executables of an
// updater-carrying wrapper, and a stand-in java that records how it was started. Test code only;
// any thread.
#pragma once

#include <string>
#include <vector>

#include "launch_file_writer.h"
#include "tail_writer.h"

namespace launchtest {

// Shapes of a private JRE folder: what makes one intact (bin/java with rt.jar, the nested
// jre/lib/rt.jar, or the lib/modules image of Java 9 and later) and two broken ones.
enum class JreShape { kRtJar, kNestedRtJar, kModules, kNoJava, kNoLibrary };

// "Tessarin-<component>-<version>-complete" inside master.
std::string VersionFolder(const std::string& master, const std::string& component,
                          const std::string& version);

// A launch file of version 6 naming main_class, one class path entry and no options.
LaunchFileSpec SimpleLaunchSpec(const std::string& main_class = "com.example.Updater");

// The updater's versioned folder with its launch file and "unrestricted" folder.
bool InstallUpdater(const std::string& master, const std::string& version,
                    const LaunchFileSpec& spec);
// A private JRE folder of the given shape whose bin/java (when present) is a script that writes
// its $0 and arguments, one a line, to record and exits 0.
bool InstallStandInJre(const std::string& master, const std::string& jre_name,
                       const std::string& version, JreShape shape, const std::string& record);
// The application's versioned folder (empty).
bool InstallApp(const std::string& master, const std::string& app_name,
                const std::string& version);

// Static fields of a wrapper carrying an updater (gu_version; empty for a plain launcher) and
// optionally an application (app_version; empty for an online wrapper), installed per user.
StaticFieldValues WrapperFields(const std::string& app_name, const std::string& gu_version,
                                const std::string& app_version);

// Waits up to timeout_ms for a file to appear with content; its content, or "" on timeout.
std::string WaitForFile(const std::string& path, int timeout_ms = 10000);

}  // namespace launchtest
