// The extraction phase: installs what the wrapper tail carries (the updater with its splash image,
// certificate store and version file; a JRE; the application), each into a temporary folder that
// is prepared, flushed to disk and only then moved onto its "-complete" name, and hands off to the
// newest updater. The whole install runs under the master folder's install lock, so that several
// starts at once never work on the same folders: a start that finds the lock taken waits, then
// decides again, and usually finds the install complete. When the master folder of an install
// for all users cannot be written, an elevated copy does the installing (without this process
// holding the lock); a per-user install that cannot write its own folder fails instead.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "archive/unarchiver.h"
#include "core/phases.h"
#include "elevate/elevate.h"
#include "launch/jvm_launch.h"
#include "layout/component_descriptor.h"
#include "layout/durable_tree.h"
#include "layout/in_use_lock.h"
#include "layout/install_layout.h"
#include "layout/leftovers.h"
#include "layout/version_folder.h"
#include "splash/splash.h"
#include "splash/splash_image.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/ring_buffer.h"
#include "tail/tail_entries.h"

namespace {

constexpr char kSplashFileName[] = "nativesplash.png";
constexpr char kCacertsFileName[] = "cacerts";

// The tail's entries in the order the run reads them, named for the message of a tail that ends
// early.
constexpr const char* kUpdaterEntries[] = {"splash image", "certificate store", "updater archive",
                                           "updater version file"};
constexpr const char* kAppEntries[] = {"application archive", "application version file"};

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Versions come from the executable's own tail: a "/" in one would move a versioned folder out of
// the master folder.
void RequireNamePart(const char* what, const char* text) {
  if (strchr(text, '/') != nullptr) FailInstall("A version cannot contain '/'", what);
}

// The temporary folder being filled, removed by an exit before it was placed.
char tracked_temp[kPathBufferSize] = {};

void RemoveTrackedTempFolder() {
  if (tracked_temp[0] == '\0') return;
  LogLine("[Extractor] Removing the unfinished folder %s\n", tracked_temp);
  DeleteFolder(tracked_temp);
  tracked_temp[0] = '\0';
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
// another user, as a link to one of our files or as a file of theirs. The install lock is let go
// first: the elevated copy takes it for its own install, and this process waits for that copy.
[[noreturn]] void ElevatedSetup(RunState& state) {
  state.install_lock.Release();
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

// Reads the next tail entry into folder. A tail that ends before it is an incomplete or damaged
// executable: the run ends, and nothing half-made is moved into place.
void ExtractEntry(RunState& state, const char* folder, const char* entry) {
  if (Unarchiver_extractSingleEntry(state.tail, folder) != 0) FailTruncatedTail(entry);
}

// Before anything is installed: the tail must hold, whole, every entry this run reads (the JRE
// entry is read even when an installed JRE makes it unneeded). A cut-off or damaged executable
// then installs nothing at all, instead of the components that precede the cut.
void RequireWholeTail(const RunState& state) {
  std::vector<const char*> entries(std::begin(kUpdaterEntries), std::end(kUpdaterEntries));
  if (OrEmpty(state.fields.jre_version)[0] != '\0') entries.push_back("JRE archive");
  if (OrEmpty(state.fields.app_version)[0] != '\0') {
    entries.insert(entries.end(), std::begin(kAppEntries), std::end(kAppEntries));
  }
  int whole = CountWholeTailEntries(state.program_path, state.tail_entries_start,
                                    state.params_block_start, static_cast<int>(entries.size()));
  if (whole < 0) FailInstall("Unable to read the installer's own file", state.program_path);
  if (whole < static_cast<int>(entries.size())) FailTruncatedTail(entries[whole]);
}

// What every installed component folder gets before it is moved into place: the in-use marker,
// and the execute bits its descriptor lists (archives carry no file modes).
void PrepareComponentFolder(const char* temp) {
  std::string error;
  if (!CreateInUseMarker(temp, &error)) FailInstall("Unable to mark the new folder", error.c_str());
  ComponentDescriptor descriptor;
  switch (ReadComponentDescriptor(temp, &descriptor, &error)) {
    case DescriptorRead::kAbsent:
      break;
    case DescriptorRead::kInvalid:
      // The component may still work without its execute bits; the install goes on.
      LogLine("[Extractor] Ignoring the component descriptor: %s\n", error.c_str());
      break;
    case DescriptorRead::kRead:
      if (!ApplyExecutableBits(temp, descriptor, &error)) {
        LogLine("[Extractor] %s: %s\n", temp, error.c_str());
      }
      break;
  }
}

// The launch properties file goes into the updater folder's "unrestricted" folder, and nothing
// makes that folder later: it is made before the rename too, so that a run interrupted right after
// the rename does not leave an updater that can never be launched.
void PrepareUnrestrictedFolder(const char* temp) {
  char path[kPathBufferSize];
  if (BuildPath(path, temp, "unrestricted") && mkdir(path, 0755) == 0) chmod(path, 0755);
}

// Moves a prepared component onto its versioned name; ends the run when that cannot be done.
void PlaceComponent(const char* temp, const char* final_folder,
                    bool (*is_intact)(const char*) = nullptr) {
  std::string error;
  if (PlaceComponentFolder(temp, final_folder, is_intact, &error) == Placement::kFailed) {
    FailInstall("Not installing", error.c_str());
  }
  ForgetTempFolder();
}

void InstallUpdater(RunState& state) {
  char splash[kPathBufferSize];
  if (!BuildPath(splash, state.gu_temp, kSplashFileName)) FailInstall("Path too long", state.gu_temp);
  ExtractEntry(state, state.gu_temp, kUpdaterEntries[0]);
  WriteSplashOverride(state.fields.can_override_splash, state.splash_image,
                      state.splash_image_count, splash);
  for (size_t i = 1; i < sizeof kUpdaterEntries / sizeof kUpdaterEntries[0]; ++i) {
    ExtractEntry(state, state.gu_temp, kUpdaterEntries[i]);
  }
  LogLine("[Extractor] Extracted GU and GU Version\n");
  PrepareUnrestrictedFolder(state.gu_temp);
  PrepareComponentFolder(state.gu_temp);

  LogLine("[Extractor] Renaming GU folder to %s\n", state.gu_folder);
  PlaceComponent(state.gu_temp, state.gu_folder);
  CreateUnrestrictedFolder(state.gu_folder);
  LogLine("[Extractor] Recreating GU location\n");
  // From here on the temporary-folder value names the updater folder (the JRE phase stores the
  // version files it fetches there).
  memcpy(state.gu_temp, state.gu_folder, sizeof state.gu_temp);
}

void ShowSplash(RunState& state) {
  if (!BuildPath(state.cacerts_path, state.gu_folder, kCacertsFileName) ||
      !BuildPath(state.splash_path, state.gu_folder, kSplashFileName)) {
    FailInstall("Path too long", state.gu_folder);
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
  int failure = 0;
  if (!CreateTempFolder(state.app_temp, sizeof state.app_temp, state.master_folder, &failure)) {
    SetWriteFailureReason(failure);
    LogError("Unable to create App Temp folder\n");
    exit(1);
  }
  TrackTempFolder(state.app_temp);
  LogLine("[Extractor] APP temp is %s\n", state.app_temp);
  LogLine("[Extractor] Extracting App...\n");
  for (const char* entry : kAppEntries) ExtractEntry(state, state.app_temp, entry);
  LogLine("[Extractor] Setting permissions...\n");
  CreateUnrestrictedFolder(state.app_temp);
  PrepareComponentFolder(state.app_temp);
  PlaceComponent(state.app_temp, state.app_folder);
  LogLine("[Extractor] Renaming App folder to %s\n", state.app_folder);
}

// While another start installs, this one shows that it is working: the splash of an updater
// installed already, or the bare window, with the moving bar.
void ShowWaitingSplash(RunState& state) {
  char* installed = PickFolder(state.master_folder, "Tessarin");
  char splash[kPathBufferSize] = {};
  if (installed != nullptr && !BuildPath(splash, state.master_folder, installed, kSplashFileName)) {
    splash[0] = '\0';
  }
  free(installed);
  configureSplash(splash);
  if (!state.silent && !state.prepare_only) showSplash();
  SetProgress(-1);
}

}  // namespace

void TrackTempFolder(const char* temp_folder) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(RemoveTrackedTempFolder);
  }
  snprintf(tracked_temp, sizeof tracked_temp, "%s", temp_folder);
}

void ForgetTempFolder() { tracked_temp[0] = '\0'; }

void FailInstall(const char* message, const char* detail) {
  LogError("[Extractor] %s: %s\n", message, detail);
  exit(1);  // RemoveTrackedTempFolder runs on the way out
}

void FailTruncatedTail(const char* entry) {
  SetFailureReason(kDamagedExecutableReason);
  LogError("[Extractor] The installer is incomplete or damaged: its tail ends before its %s "
           "entry.\n",
           entry);
  exit(1);
}

InstallLockOutcome TakeInstallLock(RunState& state) {
  if (state.install_lock.held()) return InstallLockOutcome::kTaken;
  std::string error;
  auto on_wait = [&](pid_t holder) {
    if (holder > 0) {
      LogLine("[Extractor] Waiting for process %ld, which is installing into %s\n",
              static_cast<long>(holder), state.master_folder);
    } else {
      LogLine("[Extractor] Waiting for another process that is installing into %s\n",
              state.master_folder);
    }
    ShowWaitingSplash(state);
  };
  InstallLockOutcome outcome =
      state.install_lock.Acquire(state.master_folder,
                                 static_cast<int64_t>(state.install_lock_wait_seconds) * 1000,
                                 on_wait, &error);
  switch (outcome) {
    case InstallLockOutcome::kTaken:
      LogLine("[Extractor] Holding the install lock of %s\n", state.master_folder);
      // Before this run makes folders of its own: what killed runs left goes now.
      RemoveLeftovers(state.master_folder, false, "[Extractor]");
      break;
    case InstallLockOutcome::kTimedOut:
      // Never broken by a time-out: the holder may still be writing. Nothing was touched.
      SetFailureReason(
          "Another installation or update of the application did not finish in time; try again "
          "later.");
      LogError("[Extractor] Gave up waiting for another install to finish: %s. Try again later.\n",
               error.c_str());
      exit(1);
    case InstallLockOutcome::kBusy:
    case InstallLockOutcome::kCannotOpen:
      LogLine("[Extractor] Unable to take the install lock: %s\n", error.c_str());
      break;
  }
  return outcome;
}

void RunExtractionPhase(RunState& state) {
  CreateFolder(state.master_folder);
  CreateStandardFolders(state.master_folder);

  // Taken before any temporary folder is made. Without it (the lock file cannot be made: most
  // likely this user cannot write the master folder) the updater's temporary folder cannot be made
  // either, and the elevated set-up takes over; should it be made all the same, the run does not
  // install without the lock.
  const bool locked = TakeInstallLock(state) == InstallLockOutcome::kTaken;
  // What another start installed meanwhile counts: with the lock held, the decision is made again
  // (and a broken JRE set aside). Usually a start that waited finds everything in place now.
  if (locked) {
    LogLine("[Extractor] Checking again what is installed\n");
    if (InstalledVersionsAreCurrent(state)) RunWithoutExtraction(state);
  }
  // An executable cut short installs nothing, and asks no one for credentials.
  RequireWholeTail(state);

  const char* gu_version = OrEmpty(state.fields.gu_version);
  const char* app_version = OrEmpty(state.fields.app_version);
  RequireNamePart("GU Version", gu_version);
  RequireNamePart("App Version", app_version);
  if (!VersionFolderPath(state.gu_folder, sizeof state.gu_folder, state.master_folder, "Tessarin",
                         gu_version)) {
    FailInstall("The updater folder path is too long", state.master_folder);
  }
  if (app_version[0] != '\0' &&
      !VersionFolderPath(state.app_folder, sizeof state.app_folder, state.master_folder,
                         OrEmpty(state.fields.app_name), app_version)) {
    FailInstall("The application folder path is too long", state.master_folder);
  }
  LogLine("[Extractor] GU folder is %s\n", state.gu_folder);

  int failure = 0;
  if (!CreateTempFolder(state.gu_temp, sizeof state.gu_temp, state.master_folder, &failure)) {
    if (failure == ENAMETOOLONG) FailInstall("The updater folder path is too long", state.master_folder);
    // Root cannot help a per-user install: its copy would take root's home and install there.
    if (!IsInstallForAllUsers(state.fields.install_type)) {
      SetWriteFailureReason(failure);
      LogError("[Extractor] Unable to write the install folder %s (%s); a per-user install is "
               "never elevated\n",
               state.master_folder, strerror(failure));
      exit(1);
    }
    ElevatedSetup(state);
  }
  if (!locked) {
    rmdir(state.gu_temp);
    FailInstall("Not installing without the install lock of", state.master_folder);
  }
  TrackTempFolder(state.gu_temp);
  LogLine("[Extractor] GU temp is %s\n", state.gu_temp);
  InstallUpdater(state);
  ShowSplash(state);
  RunJrePhase(state);
  InstallApplication(state);

  char* newest = PickFolder(state.master_folder, "Tessarin");
  if (newest == nullptr) {
    LogError("No latest App version even after download!\n");
    exit(1);
  }
  // The installed launcher and the menu entry are part of the install: made under its lock.
  InstallDesktopIntegration(state, newest);
  // Everything is in place: the next installer (another start, the updater) may go on.
  state.install_lock.Release();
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
