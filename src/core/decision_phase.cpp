// The decision phase: where the application is installed, the run's log file, the JRE name in
// force, the newest installed updater and private JRE, and whether the tail carries anything
// newer. When nothing is newer the installed updater is started at once and the run ends here.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/phases.h"
#include "jre/jre_setup.h"
#include "launch/jvm_launch.h"
#include "layout/install_layout.h"
#include "layout/version_folder.h"
#include "splash/splash.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/field_reader.h"
#include "tail/properties.h"
#include "tail/ring_buffer.h"

namespace {

constexpr int32_t kOverrideFieldSize = 500;
// Every path the layout builds in its 1024-byte buffers is the master folder plus at most this
// much ("/logs/Wrapper-<date>-<ms>.log", "/TSAppsSharedConfig").
constexpr size_t kMasterFolderLimit = 1024 - 64;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

void ApplyJreNameOverride(RunState& state) {
  char path[kPathBufferSize];
  FILE* file = nullptr;
  if (BuildPath(path, state.master_folder, "TSApps", "JreNameOverride")) file = fopen(path, "rbe");
  if (file == nullptr) {
    LogLine("[JREOverride] No JRE name override, will continue to use %s\n", state.jre_name);
    return;
  }
  LogLine("[JREOverride] Processing JRE Override file (JreNameOverride)\n");
  char* text = ReadFileString(file, "JreNameOverride", kOverrideFieldSize);
  fclose(file);
  if (strcmp(text, "-") == 0) {
    LogLine("[JREOverride] Ignoring JRE name -, keeping %s\n", state.jre_name);
  } else if (text[0] == '\0') {
    LogLine("[JREOverride] Ignoring empty JRE name, keeping %s\n", state.jre_name);
  } else {
    // At most 498 bytes: always fits the 5000-byte name.
    snprintf(state.jre_name, sizeof state.jre_name, "%s", text);
    LogLine("[JREOverride] JRE name overriden to %s\n", state.jre_name);
  }
  free(text);
}

// A broken newest JRE is never deleted: with the install lock held it is moved into "Damaged"
// (SetAsideBrokenJre); without it, it is only treated as missing, and the install that follows
// moves it once it holds the lock.
void ForgetBrokenJre(RunState& state) {
  char jre_dir[kPathBufferSize];
  if (!BuildPath(jre_dir, state.master_folder, state.newest_jre_folder) || IsIntactJre(jre_dir)) {
    return;
  }
  if (state.install_lock.held()) SetAsideBrokenJre(state.master_folder, state.newest_jre_folder);
  LogLine("[Extractor] The existing JRE is broken. Instructing the wrapper to update.\n");
  free(state.newest_jre_folder);
  state.newest_jre_folder = nullptr;
}

// Repair and reinstall change the master folder: they wait for the install lock like an install,
// and keep it for the install that follows. A folder something still runs from is not removed:
// the run ends instead, touching nothing.
void CleanUpMasterFolder(RunState& state) {
  if (!FileExists(state.master_folder)) return;
  struct stat self;
  if (lstat(state.master_folder, &self) == 0 && S_ISLNK(self.st_mode)) {
    // What the link points to is not the install's to delete; nothing is touched.
    SetFailureReason("%s is a symbolic link; a repair or reinstall never follows one.",
                     state.master_folder);
    LogError("[Extractor] %s is a symbolic link; not cleaning it up\n", state.master_folder);
    exit(1);
  }
  if (TakeInstallLock(state) != InstallLockOutcome::kTaken) {
    LogLine("[Extractor] Unable to take the install lock of %s; not cleaning up\n",
            state.master_folder);
    return;
  }
  if (!CleanMasterFolder(state.master_folder, state.reinstall)) {
    LogError("[Extractor] The application is running from %s; close it and try again.\n",
             state.master_folder);
    exit(1);
  }
}

// A repair or reinstall removes the application's versions, and the install that follows puts
// back what the tail carries. A launcher without the application in its tail (the installed
// launcher, an online installer) would leave nothing to start: the application comes back only
// through the updater, which at best fetches it after a failed start, and a repair keeps the
// updater's record of its last check. So such a launcher refuses before anything is removed; the
// log file is opened first, so that the refusal is on record. (The launcher does not fetch the
// application itself: whether a release may be installed is the updater's decision, made from
// the update server's signed metadata against the install's own trust records.)
[[noreturn]] void RefuseCleanUpWithoutApplication(RunState& state) {
  OpenLogFile(IsInstallForAllUsers(state.fields.install_type), state.master_folder);
  const char* app_name = OrEmpty(state.fields.app_name);
  const char* what = state.reinstall ? "reinstall" : "repair";
  SetFailureReason("This program carries no copy of %s, so a %s would leave nothing to start. "
                   "Nothing was removed; use the full installer of %s to %s it.",
                   app_name, what, app_name, what);
  LogError("[Extractor] Refusing the %s: this launcher carries no application to install again "
           "after removing the installed versions; nothing was removed from %s\n",
           what, state.master_folder);
  exit(1);
}

}  // namespace

// The master folder is "Tessarin-" plus the application name inside the shared dir. The name
// comes from the executable: a "/" in it would move the folder (and a reinstall's deletion)
// anywhere on the disk, so such a name is refused.
void BuildMasterFolder(RunState& state) {
  const char* app_name = OrEmpty(state.fields.app_name);
  if (strchr(app_name, '/') != nullptr) {
    LogError("[Extractor] The application name '%s' contains '/'; cannot install.\n", app_name);
    exit(1);
  }
  if (!BuildPath(state.master_folder, state.shared_dir, "Tessarin-") ||
      !AppendText(state.master_folder, app_name) ||
      strlen(state.master_folder) > kMasterFolderLimit) {
    LogError("[Extractor] The master folder path is too long (%s, %s).\n", state.shared_dir,
             app_name);
    exit(1);
  }
  LogLine("[Extractor] Master folder is %s\n", state.master_folder);
}

void RunWithoutExtraction(RunState& state) {
  // A start that only launches leaves the lock to whoever installs next.
  state.install_lock.Release();
  LogLine("[Extractor] Running without extraction now\n");
  ReleaseSplashLock();
  if (state.tail != nullptr) RingBuffer_close(state.tail);
  if (!state.prepare_only) {
    int result = LaunchUpdater(state.master_folder, state.properties, state.arg_count, state.args,
                               state.newest_gu_folder, state.fields.update_url,
                               state.dynamic_update_url, state.jre_name,
                               state.absolute_wrapper_path);
    // A JVM that could not be started is a failed run, not a successful one.
    if (result != 0) exit(1);
  }
  exit(0);
}

namespace {

// Logs why the run extracts; ends it when there is nothing to extract.
void GoOnToExtraction(const RunState& state, const char* reason) {
  LogLine("%s", reason);
  LogLine(state.newest_jre_folder != nullptr ? "[Extractor] Note: Latest JRE version does exist\n"
                                             : "[Extractor] Note: No latest JRE version exists\n");
  LogLine(state.newest_gu_folder != nullptr ? "[Extractor] Note: Latest GU version does exist\n"
                                            : "[Extractor] Note: No latest GU version exists\n");
  if (!state.gu_embedded) {
    SetFailureReason("The application is not installed, and this launcher cannot install it.");
    LogLine("[Extractor] Unable to run (we are just a launcher)\n");
    exit(1);
  }
}

}  // namespace

void RunDecisionPhase(RunState& state) {
  state.shared_dir = GetSharedDir(state.fields.install_type);
  LogLine("[Extractor] Shared dir is %s\n", state.shared_dir);
  NormaliseUpdateUrl(state);
  BuildMasterFolder(state);
  if (state.reinstall || state.repair) {
    if (OrEmpty(state.fields.app_version)[0] == '\0') RefuseCleanUpWithoutApplication(state);
    CleanUpMasterFolder(state);
  }
  OpenLogFile(IsInstallForAllUsers(state.fields.install_type), state.master_folder);
  ApplyJreNameOverride(state);

  const char* gu_version = OrEmpty(state.fields.gu_version);
  const char* app_version = OrEmpty(state.fields.app_version);
  state.gu_embedded = gu_version[0] != '\0';
  if (state.gu_embedded) {
    LogLine("[Extractor] VuruzizEzevavi version is %s\n", gu_version);
  } else {
    LogLine("[Extractor] No VuruzizEzevavi embedded, we are just a launcher\n");
  }
  if (app_version[0] != '\0') {
    LogLine("[Extractor] OFFLINE wrapper: App version is %s\n", app_version);
  } else {
    LogLine("[Extractor] ONLINE wrapper: No App embedded, GU will download and run\n");
  }
  if (InstalledVersionsAreCurrent(state)) RunWithoutExtraction(state);
}

bool InstalledVersionsAreCurrent(RunState& state) {
  const char* gu_version = OrEmpty(state.fields.gu_version);
  const char* app_version = OrEmpty(state.fields.app_version);
  const char* app_name = OrEmpty(state.fields.app_name);
  LogLine("[Extractor] Checking for a latest valid GU\n");
  free(state.newest_gu_folder);
  free(state.newest_jre_folder);
  state.newest_gu_folder = PickFolder(state.master_folder, "Tessarin");
  state.newest_jre_folder = PickFolder(state.master_folder, state.jre_name);
  if (state.newest_jre_folder != nullptr && state.gu_embedded) ForgetBrokenJre(state);

  if (state.newest_gu_folder == nullptr || state.newest_jre_folder == nullptr) {
    GoOnToExtraction(
        state,
        "[Extractor] No latest GU or JRE version exists, will check tail for online/offline "
        "info\n");
    return false;
  }
  LogLine("[Extractor] Latest GU version exists: %s\n", state.newest_gu_folder);
  LogLine("[Extractor] Existing JRE exists: %s\n", state.newest_jre_folder);
  if (state.gu_embedded && ParseDecimal32(gu_version) > FolderVersion(state.newest_gu_folder)) {
    GoOnToExtraction(
        state,
        "[Extractor] Our GU version is newer than existing latest version so will extract and "
        "run\n");
    return false;
  }
  LogLine("[Extractor] Latest GUversion is newer or same as our version so will just run\n");
  if (!state.gu_embedded || app_version[0] == '\0') return true;

  char* app_folder = PickFolder(state.master_folder, app_name);
  if (app_folder == nullptr) {
    GoOnToExtraction(state,
                     "[Extractor] No app version found and we are offline so will extract\n");
    return false;
  }
  int32_t installed_app = FolderVersion(app_folder);
  free(app_folder);
  if (ParseDecimal32(app_version) > installed_app) {
    GoOnToExtraction(
        state,
        "[Extractor] Our App version is newer than existing latest version so will extract and "
        "run\n");
    return false;
  }
  LogLine("[Extractor] Latest App version is newer or same as our version so will just run\n");
  return true;
}
