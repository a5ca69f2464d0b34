/*
 * Sets up a test application and the reference updater under a master folder, runs the updater's
 * main class directly with java, and parses the reports. InstallUpdater comes first, as it returns
 * the folder that WriteLaunchProperties and RunEntryPoint take. The properties file's path then
 * goes to the updater as its first argument. The report path travels in the environment, and
 * ReadReports turns such a file into one AppReport a line. The installing and writing helpers
 * report failure by false or an empty string, so callers must check before going on.
 */
#include "support/entry_fixtures.h"

#include <climits>
#include <cstdlib>

#include "launch_file_writer.h"
#include "support/launch_fixtures.h"

namespace entrytest {

using testsupport::MakeDirs;
using testsupport::RunProcess;
using testsupport::WriteFile;

std::string CompiledClasses() {
  static testsupport::TempDir* dir = nullptr;
  // Compiles on the first call only, and later calls in this process return the same folder. A
  // failed compilation aborts the process, after printing what javac said.
  if (dir == nullptr) {
    dir = new testsupport::TempDir("tessarin-entry-classes");
    std::string sources = testsupport::SourceDir() + "/tests/java/";
    // Release 8 keeps the classes loadable by a Java 8 JVM, and the lint switch silences javac's
    // warnings about targeting so old a release.
    testsupport::RunResult compile =
        RunProcess({"/usr/bin/javac", "--release", "8", "-Xlint:-options", "-cp", ReferenceJar(),
                    "-d", dir->path(), sources + "EntryApp.java", sources + "EntryPointProbe.java"});
    if (compile.exit_status != 0) {
      fprintf(stderr, "cannot compile the entry point's test classes:\n%s%s\n",
              compile.out.c_str(), compile.err.c_str());
      abort();
    }
  }
  return dir->path();
}

std::string ReferenceJar() {
  return testsupport::BuildDir() + "/reference-updater/tessarin-updater.jar";
}

std::string SystemJava() {
  // Follows the symbolic links to the real binary. If that fails, the unresolved path is used, and
  // free accepts the null pointer.
  char* real = realpath("/usr/bin/java", nullptr);
  std::string java = real != nullptr ? real : "/usr/bin/java";
  free(real);
  return java;
}

namespace {

std::string AppFolder(const std::string& master, const std::string& app_name,
                      const std::string& version) {
  return launchtest::VersionFolder(master, app_name, version);
}

}  // namespace

bool InstallApp(const std::string& master, const std::string& app_name, const AppVersion& v) {
  std::string folder = AppFolder(master, app_name, v.version);
  if (!MakeDirs(folder + "/classes/entrytest") || !MakeDirs(folder + "/conf")) return false;
  // The class goes into an entrytest folder below classes because the JVM looks for a package's
  // classes in a folder of that name under a class path entry.
  if (RunProcess({"/bin/cp", CompiledClasses() + "/entrytest/EntryApp.class",
                  folder + "/classes/entrytest/"})
          .exit_status != 0) {
    return false;
  }
  std::string descriptor = "# test application\nformat=1\nmain_class=entrytest.EntryApp\n"
                           "class_path=classes\nclass_path=conf\n";
  // The caller's options and then its raw lines follow the fixed ones, so a test can add to the
  // descriptor but not remove from it.
  for (const std::string& option : v.jvm_options) descriptor += "jvm_option=" + option + "\n";
  for (const std::string& line : v.descriptor_lines) descriptor += line + "\n";
  // The steps stop at the first failure. With v.descriptor false the version folder simply has no
  // descriptor written, and the action is still set.
  return WriteFile(folder + "/TessarinInUse", "") &&
         (!v.descriptor || WriteFile(folder + "/TessarinDescriptor", descriptor)) &&
         SetAction(master, app_name, v.version, v.action);
}

bool SetAction(const std::string& master, const std::string& app_name, const std::string& version,
               const std::string& action) {
  // The file lies in conf, which InstallApp puts on the class path. Calling this again replaces
  // the line, so the action can change between runs without a new installation.
  return WriteFile(AppFolder(master, app_name, version) + "/conf/behaviour",
                   version + " " + action + "\n");
}

// The JVM options the packing tool puts in the reference updater's launch file.
const std::vector<std::string> kEntryPointJvmOptions = {
    "-Djava.system.class.loader=tessarin.updater.ApplicationClassLoader", "-XX:-PrintWarnings"};

std::string InstallUpdater(const std::string& master, const std::vector<std::string>& extra_args,
                           NativeUpdater native) {
  std::string folder = launchtest::VersionFolder(master, "Tessarin", "1");
  LaunchFileSpec spec = launchtest::SimpleLaunchSpec("tessarin.updater.Main");
  spec.class_path = {"tessarin-updater.jar"};
  spec.extra_args = extra_args;
  spec.app_jvm_options = kEntryPointJvmOptions;  // as the packing tool writes them
  if (!launchtest::InstallUpdater(master, "1", spec) ||
      RunProcess({"/bin/cp", ReferenceJar(), folder + "/"}).exit_status != 0 ||
      !WriteFile(folder + "/TessarinInUse", "")) {
    return "";
  }
  // Only kRecording gets an executable script. Each other kind leaves a file with mode 0644, which
  // exists but cannot be started, and kNotExecutableListed also names it in the descriptor. The
  // script's cat reads until end of file, so the arguments' record appears only once the starter
  // has closed standard input.
  if (native != NativeUpdater::kNone) {
    // Standard input first: the arguments' record is what tests wait for.
    std::string script = "#!/bin/sh\ncat > '" + folder + "/" + kNativeUpdaterInputRecord +
                         "'\nprintf '%s\\n' \"$@\" > '" + folder + "/" + kNativeUpdaterRecord +
                         "'\n";
    if (!WriteFile(folder + "/tessarin-updater", script,
                   native == NativeUpdater::kRecording ? 0755 : 0644) ||
        (native == NativeUpdater::kNotExecutableListed &&
         !WriteFile(folder + "/TessarinDescriptor", "format=1\nexecutable=tessarin-updater\n"))) {
      return "";
    }
  }
  return folder;
}

std::string WriteLaunchProperties(const std::string& updater_folder, const std::string& app_name,
                                  const std::vector<std::pair<std::string, std::string>>& more) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"tsstat_app_name", app_name},
      {"tsstat_silent_parameter", "-silent"},
      {"tsstat_repair_parameter", "-repair"},
      {"tsstat_reinstall_parameter", "-reinstall"},
      {"tsstat_app_dir", updater_folder},
  };
  // Extra pairs follow the defaults and do not replace them: a key given again appears twice in
  // the file.
  pairs.insert(pairs.end(), more.begin(), more.end());
  std::string bytes;
  for (const auto& [key, value] : pairs) {
    // NULs separate keys and values, with none at the end. An empty value is written as the single
    // byte 4, so that two NULs never meet around it: a=1 and an empty b become a NUL 1 NUL b NUL
    // 0x04.
    if (!bytes.empty()) bytes += '\0';
    bytes += key + '\0' + (value.empty() ? std::string("\x04") : value);
  }
  // The counter gives each call in this process a new file name, so an earlier properties file is
  // not overwritten.
  static int serial = 0;
  std::string path = updater_folder + "/unrestricted/TSLaunchProperties-test-" +
                     std::to_string(++serial);
  return WriteFile(path, bytes) ? path : "";
}

std::vector<AppReport> ReadReports(const std::string& path) {
  std::vector<AppReport> reports;
  for (const std::string& line : testsupport::SplitLines(testsupport::ReadFile(path))) {
    if (line.empty()) continue;
    AppReport report;
    size_t start = 0;
    // The last field has no tab after it, so its end is the line's length and start then passes
    // it, which ends the loop.
    while (start <= line.size()) {
      size_t end = line.find('\t', start);
      if (end == std::string::npos) end = line.size();
      std::string field = line.substr(start, end - start);
      // Splits at the first '=' only, so "arg=a=b" yields the argument "a=b". A field without '='
      // is all key with an empty value. Unknown keys are ignored, a repeated key keeps its last
      // value, and arg fields add up in order.
      size_t eq = field.find('=');
      std::string key = field.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
      if (key == "version") report.version = value;
      if (key == "command") report.command = value;
      if (key == "property") report.property = value;
      if (key == "loader_sees_entry_point") report.sees_entry_point = value == "true";
      if (key == "entry_point_jvm") report.entry_point_jvm = value == "true";
      if (key == "system_loader_serves_it") report.system_loader_serves_it = value == "true";
      if (key == "thread") report.thread = value;
      if (key == "stack_bottom") report.stack_bottom = value;
      if (key == "arg") report.args.push_back(value);
      start = end + 1;
    }
    reports.push_back(report);
  }
  return reports;
}

testsupport::RunResult RunEntryPoint(const std::string& java, const std::string& updater_folder,
                                     const std::string& properties,
                                     const std::vector<std::string>& args,
                                     const std::string& report, long window_ms,
                                     testsupport::RunOptions options) {
  // Order matters here: java takes options only before the main class, and whatever follows it
  // goes to the program, with the properties path ahead of the caller's arguments.
  std::vector<std::string> argv = {java};
  // A window of 0 or less leaves the property out, so the updater runs with its own setting.
  if (window_ms > 0) argv.push_back("-Dtessarin.updater.startWindowMs=" + std::to_string(window_ms));
  // As the launcher starts it (the reference updater's launch file names this JVM option).
  argv.insert(argv.end(), kEntryPointJvmOptions.begin(), kEntryPointJvmOptions.end());
  argv.insert(argv.end(), {"-cp", updater_folder + "/tessarin-updater.jar",
                           "tessarin.updater.Main", properties});
  argv.insert(argv.end(), args.begin(), args.end());
  // options is a copy, so these changes do not reach the caller. DISPLAY is removed to keep the
  // run from opening windows on the tester's screen.
  options.env.push_back("ENTRY_APP_REPORT=" + report);
  options.unset_env.push_back("DISPLAY");
  // A timeout of exactly 120 becomes 60, while other values, such as 30 or 300, pass through.
  // drain_seconds is set to 0 whatever the caller chose.
  if (options.timeout_seconds == 120) options.timeout_seconds = 60;
  options.drain_seconds = 0;
  return RunProcess(argv, options);
}

}  // namespace entrytest
