/*
 * Builds small installed folder trees for tests and waits for the record a started program leaves
 * behind. The install functions get their target from VersionFolder, so a test can find the same
 * folder by passing the same names. They make folders before the files inside them, and a failed
 * step returns false with what was already written left in place.
 */
#include "support/launch_fixtures.h"

#include <unistd.h>

#include "support/test_support.h"

namespace launchtest {

using testsupport::MakeDirs;
using testsupport::WriteFile;

std::string VersionFolder(const std::string& master, const std::string& component,
                          const std::string& version) {
  return master + "/Tessarin-" + component + "-" + version + "-complete";
}

LaunchFileSpec SimpleLaunchSpec(const std::string& main_class) {
  LaunchFileSpec spec;
  spec.version = 6;
  spec.main_class = main_class;
  spec.app_name = "Updater App";
  spec.compatibility_class = "com.example.Compat";
  spec.class_path = {"updater.jar"};
  return spec;
}

bool InstallUpdater(const std::string& master, const std::string& version,
                    const LaunchFileSpec& spec) {
  std::string folder = VersionFolder(master, "Tessarin", version);
  std::string error;
  return MakeDirs(folder + "/unrestricted") &&
         WriteLaunchFile(folder + "/TessarinLaunch", spec, &error);
}

bool InstallStandInJre(const std::string& master, const std::string& jre_name,
                       const std::string& version, JreShape shape, const std::string& record) {
  std::string folder = VersionFolder(master, jre_name, version);
  if (!MakeDirs(folder + "/bin") || !MakeDirs(folder + "/lib") || !MakeDirs(folder + "/jre/lib")) {
    return false;
  }
  if (shape != JreShape::kNoJava) {
    // The record path stands inside single quotes, so it must not contain one. Run with -cp a.jar
    // Main, the script writes four lines: its own path, -cp, a.jar and Main.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\n";
    if (!WriteFile(folder + "/bin/java", script, 0755)) return false;
  }
  // Each broken shape lacks one half: kNoJava keeps lib/rt.jar without bin/java, kNoLibrary has
  // bin/java without a library file.
  switch (shape) {
    case JreShape::kRtJar:
    case JreShape::kNoJava:
      return WriteFile(folder + "/lib/rt.jar", "jar");
    case JreShape::kNestedRtJar:
      return WriteFile(folder + "/jre/lib/rt.jar", "jar");
    case JreShape::kModules:
      return WriteFile(folder + "/lib/modules", "image");
    case JreShape::kNoLibrary:
      return true;
  }
  return false;
}

bool InstallApp(const std::string& master, const std::string& app_name,
                const std::string& version) {
  return MakeDirs(VersionFolder(master, app_name, version));
}

StaticFieldValues WrapperFields(const std::string& app_name, const std::string& gu_version,
                                const std::string& app_version) {
  StaticFieldValues f;
  f.app_name = app_name;
  f.app_version = app_version;
  f.gu_version = gu_version;
  f.min_splash_ms = "0";
  f.install_type = "perm_user";
  f.update_url = "http://127.0.0.1:9/updates";
  return f;
}

std::string WaitForFile(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    std::string content = testsupport::ReadFile(path);
    // Empty counts as not there yet, because the shell's redirection creates the record before
    // printf fills it.
    if (!content.empty()) return content;
    usleep(20000);
  }
  return "";
}

}  // namespace launchtest
