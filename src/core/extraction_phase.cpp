// The extraction phase: installs what the wrapper tail carries (the updater with its splash image,
// certificate store and version file; a JRE; the application), each into a temporary folder that
// is flushed to disk and only then moved onto its "-complete" name, and hands off to the newest
// updater. When the master folder cannot be written, an elevated copy does the installing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/unarchiver.h"
#include "core/phases.h"
#include "elevate/elevate.h"
#include "jre/jre_setup.h"
#include "launch/jvm_launch.h"
#include "layout/durable_tree.h"
#include "layout/install_layout.h"
#include "layout/version_folder.h"
#include "splash/splash.h"
#include "splash/splash_image.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/ring_buffer.h"

namespace {

constexpr char kSplashFileName[] = "nativesplash.png";
constexpr char kCacertsFileName[] = "cacerts";
constexpr int kUpdaterEntries = 3;  // behind the splash image: cacerts, archive, version file
constexpr int kAppEntries = 2;      // the application's archive and version file

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

[[noreturn]] void FailRun(const char* message, const char* detail) {
  LogError("[Extractor] %s: %s\n", message, detail);
  exit(1);
}

// Versions come from the executable's own tail: a "/" in one would move a versioned folder (and
// the deletion of whatever sits at its name) out of the master folder.
void RequireNamePart(const char* what, const char* text) {
  if (strchr(text, '/') != nullptr) FailRun("A version cannot contain '/'", what);
}

// The private folder that holds the splash image during the elevated set-up; removed when the
// process ends, since nothing else needs it once the splash has loaded it.
char private_splash_folder[64] = {};

void RemovePrivateSplashFolder() {
  if (private_splash_folder[0] == '\0') return;
  char path[128];
  snprintf(path, sizeof path, "%s/%s", private_splash_folder, kSplashFileName);
  unlink(path);
  rmdir(private_splash_folder);
}

// The master folder cannot be written by this user. The splash image goes to a folder of our own
// that mkdtemp makes under /tmp: a fixed name directly in /tmp could be taken beforehand by
// another user, as a link to one of our files or as a file of theirs.
[[noreturn]] void ElevatedSetup(RunState& state) {
  LogLine("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
  snprintf(private_splash_folder, sizeof private_splash_folder, "/tmp/tessarin-splash-XXXXXX");
  state.splash_path[0] = '\0';
  if (mkdtemp(private_splash_folder) == nullptr) {
    LogLine("[Extractor] Unable to make a private folder for the splash image: %s\n",
            strerror(errno));
    private_splash_folder[0] = '\0';
  } else {
    atexit(RemovePrivateSplashFolder);
    Unarchiver_extractSingleEntry(state.tail, private_splash_folder);
    if (BuildPath(state.splash_path, private_splash_folder, kSplashFileName)) {
      WriteSplashOverride(state.fields.can_override_splash, state.splash_image,
                          state.splash_image_count, state.splash_path);
    }
  }
  LogLine("[Extractor] Native Splash PNG path is %s\n", state.splash_path);
  LogLine("[Extractor] Configuring splash\n");
  configureSplash(state.splash_path);
  LogLine("[Extractor] Performing elevated setup and launch\n");
  elevatedSetupAndRelaunch(state.full_argc, state.full_argv, state.silent);
  exit(1);
}

void ExtractEntries(RunState& state, const char* folder, int count) {
  for (int i = 0; i < count; ++i) Unarchiver_extractSingleEntry(state.tail, folder);
}

// The launch properties file goes into the updater folder's "unrestricted" folder, and nothing
// makes that folder later: it is made before the rename too, so that a run interrupted right after
// the rename does not leave an updater that can never be launched.
void PrepareUnrestrictedFolder(const char* temp) {
  char path[kPathBufferSize];
  if (BuildPath(path, temp, "unrestricted") && mkdir(path, 0755) == 0) chmod(path, 0755);
}

void InstallUpdater(RunState& state) {
  char splash[kPathBufferSize];
  if (!BuildPath(splash, state.gu_temp, kSplashFileName)) FailRun("Path too long", state.gu_temp);
  Unarchiver_extractSingleEntry(state.tail, state.gu_temp);
  WriteSplashOverride(state.fields.can_override_splash, state.splash_image,
                      state.splash_image_count, splash);
  ExtractEntries(state, state.gu_temp, kUpdaterEntries);
  LogLine("[Extractor] Extracted GU and GU Version\n");
  PrepareUnrestrictedFolder(state.gu_temp);

  LogLine("[Extractor] Renaming GU folder to %s\n", state.gu_folder);
  MoveFolderIntoPlace(state.gu_temp, state.gu_folder);
  CreateUnrestrictedFolder(state.gu_folder);
  LogLine("[Extractor] Recreating GU location\n");
  // From here on the temporary-folder value names the updater folder (the JRE phase stores the
  // version files it fetches there).
  memcpy(state.gu_temp, state.gu_folder, sizeof state.gu_temp);
}

void ShowSplash(RunState& state) {
  if (!BuildPath(state.cacerts_path, state.gu_folder, kCacertsFileName) ||
      !BuildPath(state.splash_path, state.gu_folder, kSplashFileName)) {
    FailRun("Path too long", state.gu_folder);
  }
  LogLine("[Extractor] CACerts override path is %s\n", state.cacerts_path);
  LogLine("[Extractor] Native Splash PNG path is %s\n", state.splash_path);
  LogLine("[Extractor] Configuring splash\n");
  configureSplash(state.splash_path);
  LogLine("[Extractor] Showing splash\n");
  if (!state.silent && !state.prepare_only) showSplash();
  SetProgress(-1);
}

void InstallApplication(RunState& state) {
  if (OrEmpty(state.fields.app_version)[0] == '\0') {
    LogLine("[Extractor] Online installer - no app to extract\n");
    return;
  }
  LogLine("[Extractor] Offline installer - app to extract.\n");
  LogLine("[Extractor] APP folder is %s\n", state.app_folder);
  LogLine("[Extractor] APP temp is %s\n", state.app_temp);
  if (CreateFolder(state.app_temp) != 0) {
    LogError("Unable to create App Temp folder\n");
    exit(1);
  }
  LogLine("[Extractor] Extracting App...\n");
  ExtractEntries(state, state.app_temp, kAppEntries);
  LogLine("[Extractor] Setting permissions...\n");
  CreateUnrestrictedFolder(state.app_temp);
  MoveFolderIntoPlace(state.app_temp, state.app_folder);
  LogLine("[Extractor] Renaming App folder to %s\n", state.app_folder);
}

}  // namespace

void RunExtractionPhase(RunState& state) {
  CreateFolder(state.master_folder);
  CreateStandardFolders(state.master_folder);

  const char* gu_version = OrEmpty(state.fields.gu_version);
  const char* app_version = OrEmpty(state.fields.app_version);
  RequireNamePart("GU Version", gu_version);
  RequireNamePart("App Version", app_version);
  if (!VersionFolderPath(state.gu_folder, sizeof state.gu_folder, state.master_folder, "Tessarin",
                         gu_version) ||
      !TempFolderPath(state.gu_temp, sizeof state.gu_temp, state.master_folder)) {
    FailRun("The updater folder path is too long", state.master_folder);
  }
  if (app_version[0] != '\0' &&
      !VersionFolderPath(state.app_folder, sizeof state.app_folder, state.master_folder,
                         OrEmpty(state.fields.app_name), app_version)) {
    FailRun("The application folder path is too long", state.master_folder);
  }
  if (!TempFolderPath(state.app_temp, sizeof state.app_temp, state.master_folder)) {
    FailRun("The application folder path is too long", state.master_folder);
  }
  LogLine("[Extractor] GU folder is %s\n", state.gu_folder);
  LogLine("[Extractor] GU temp is %s\n", state.gu_temp);

  if (CreateFolder(state.gu_temp) != 0) ElevatedSetup(state);
  InstallUpdater(state);
  ShowSplash(state);
  RunJrePhase(state);
  InstallApplication(state);

  char* newest = PickFolder(state.master_folder, "Tessarin");
  if (newest == nullptr) {
    LogError("No latest App version even after download!\n");
    exit(1);
  }
  ReleaseSplashLock();
  LogLine("[Extractor] Will now run latest GU %s\n", newest);
  if (state.tail != nullptr) RingBuffer_close(state.tail);
  if (!state.prepare_only) {
    int result = LaunchUpdater(state.master_folder, state.properties, state.arg_count, state.args,
                               newest, state.fields.update_url, state.dynamic_update_url,
                               state.jre_name, state.absolute_wrapper_path);
    // A JVM that could not be started is a failed run, not a successful one.
    if (result != 0) exit(1);
  }
  exit(0);
}
