// Fixtures for the tests of the reference updater's Java entry point: hand-made master folders
// holding an updater folder with the built tessarin-updater.jar (its launch file, in-use marker
// and optionally a stand-in native updater) and versions of the test application
// tests/java/EntryApp.java, the launch properties file a launcher would write for them, and runs
// of the entry point on a real JVM. Test code only; any thread, except that the compiled classes
// are made on first use (call CompiledClasses() from a suite's set-up).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace entrytest {

// tests/java's EntryApp and EntryPointProbe, compiled once per test process.
std::string CompiledClasses();
// The jar the build put into reference-updater/.
std::string ReferenceJar();
// The system JDK's java (a real file, not the alternatives link).
std::string SystemJava();

// One application version: Tessarin-<app>-<version>-complete with classes/ (EntryApp), conf/
// (the behaviour resource), a TessarinDescriptor and a TessarinInUse marker.
struct AppVersion {
  AppVersion(const char* version, std::string action = "ok",
             std::vector<std::string> jvm_options = {})
      : version(version), action(std::move(action)), jvm_options(std::move(jvm_options)) {}

  std::string version;
  std::string action;                        // EntryApp's behaviour
  std::vector<std::string> jvm_options;      // jvm_option lines: a child JVM
  std::vector<std::string> descriptor_lines; // more lines for the descriptor
  bool descriptor = true;                    // false: the folder has none
};
bool InstallApp(const std::string& master, const std::string& app_name, const AppVersion& v);
// Rewrites an installed version's behaviour.
bool SetAction(const std::string& master, const std::string& app_name, const std::string& version,
               const std::string& action);

// kNotExecutableListed: not executable, but the updater folder's descriptor lists it.
enum class NativeUpdater { kNone, kRecording, kNotExecutable, kNotExecutableListed };
// Where a recording stand-in native updater writes its arguments, one a line, and what it read
// from its standard input.
constexpr char kNativeUpdaterRecord[] = "native-updater-args";
constexpr char kNativeUpdaterInputRecord[] = "native-updater-input";

// The updater folder Tessarin-Tessarin-1-complete: the jar, a launch file (version 6, main class
// tessarin.updater.Main, class path tessarin-updater.jar, the given extra arguments), its
// TessarinInUse marker and "unrestricted" folder, and with kRecording a tessarin-updater script
// that writes its standard input and its arguments to kNativeUpdaterInputRecord and
// kNativeUpdaterRecord inside the folder. Returns the folder, or ""
// on failure.
std::string InstallUpdater(const std::string& master,
                           const std::vector<std::string>& extra_args = {},
                           NativeUpdater native = NativeUpdater::kNone);

// A launch properties file in the updater folder's "unrestricted" folder as the launcher writes
// it: app_dir, app_name, the switch names "-silent", "-repair" and "-reinstall", then more pairs
// (full keys). Returns its path.
std::string WriteLaunchProperties(
    const std::string& updater_folder, const std::string& app_name,
    const std::vector<std::pair<std::string, std::string>>& more = {});

// One line of EntryApp's report.
struct AppReport {
  std::string version;
  std::string command;
  std::string property;
  bool sees_entry_point = false;
  bool entry_point_jvm = false;         // it ran in the entry point's JVM, not a child
  bool system_loader_serves_it = false; // ClassLoader.getSystemClassLoader() gives its classes
  std::string thread;                   // its main thread's name
  std::string stack_bottom;             // the class its windows would be named after
  std::vector<std::string> args;
};
std::vector<AppReport> ReadReports(const std::string& path);

// java [-Dtessarin.updater.startWindowMs=window_ms] -cp <updater>/tessarin-updater.jar
// tessarin.updater.Main properties args..., with ENTRY_APP_REPORT=report set.
testsupport::RunResult RunEntryPoint(const std::string& java, const std::string& updater_folder,
                                     const std::string& properties,
                                     const std::vector<std::string>& args,
                                     const std::string& report, long window_ms = 0,
                                     testsupport::RunOptions options = {});

}  // namespace entrytest
