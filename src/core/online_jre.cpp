#include "core/online_jre.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/streamer.h"
#include "archive/unarchiver.h"
#include "core/phases.h"
#include "jre/jre_search.h"
#include "jre/jre_setup.h"
#include "layout/install_layout.h"
#include "net/http_downloader.h"
#include "net/remote_files.h"
#include "splash/splash.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/public_key.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Neither a silent run nor a prepare-only run may put a window on the screen.
bool SplashSuppressed(const RunState& state) { return state.silent || state.prepare_only; }

// The reason a user is shown for a download of the JRE that did not come through.
void SetDownloadFailureReason() {
  if (LastDownloadFailure() == DownloadFailure::kUnreachable) {
    SetFailureReason(
        "The Java runtime could not be downloaded: the update server could not be reached (is "
        "this computer connected to the network?).");
  } else {
    SetFailureReason("The Java runtime could not be downloaded from the update server.");
  }
}

[[noreturn]] void FailDownload(const char* message, const char* detail) {
  LogError("[JREDownload] %s: %s\n", message, detail);
  exit(1);
}

// The JRE version the update server names: its version file is fetched into the updater folder
// (where the updater finds it later) and read. Ends the process when there is none to use.
std::string FetchJreVersion(RunState& state, const char* update_url, bool suppressed) {
  // The sentinel means "no update server": its address answers nobody, so a request would only
  // wait out two connection time-outs (minutes) before failing the same way.
  if (isSentinelUpdateUrl(update_url)) {
    LogLine("[JREDownload] The update URL %s names no update server\n", update_url);
    SetFailureReason(
        "No usable Java runtime was found on this computer, and the application names no "
        "server to download one from.");
    LogError("[JREDownload] Failed to download JRE version file\n");
    exit(1);
  }
  char local[kPathBufferSize];
  char url[kUrlBufferSize];
  std::string stamp = makeTimeStamp();
  if (!VersionFileLocalPath(local, sizeof local, state.gu_folder, state.jre_name) ||
      !VersionFileUrl(url, sizeof url, update_url, state.jre_name, stamp.c_str())) {
    FailDownload("The JRE version file's URL or path is too long", state.jre_name);
  }
  if (!suppressed) showSplash();
  LogLine("[JREDownload] Fetching JRE Version from %s\n", url);
  LogLine("[JREDownload] Saving into %s\n", local);
  if (!Streamer_downloadToFile(url, local)) {
    SetDownloadFailureReason();
    if (!suppressed) ReleaseSplashLock();
    LogError("[JREDownload] Failed to download JRE version file\n");
    exit(1);
  }
  SetProgress(-1);
  LogLine("[JREDownload] JRE version downloaded OK [%s]\n", local);

  std::string version;
  if (!ReadJreVersionFile(local, &version)) {
    SetFailureReason("The update server does not offer a Java runtime for this application.");
    exit(1);
  }
  // The name of an archive with an empty version is never one the server holds for real (the
  // packing tool gives every version digits): asking for it could only download something to be
  // thrown away, and run its java for the class data dump on the way.
  if (version.empty()) {
    SetFailureReason("The update server does not offer a Java runtime for this application.");
    LogError("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
    exit(1);
  }
  if (version.size() + 1 > sizeof state.jre_version) {
    FailDownload("The JRE version is too long", version.c_str());
  }
  return version;
}

// The archive of that version through the streaming pipeline (download, LZMA, unarchive and
// signature check in one pass) into a new temporary folder, then the class data dump for the
// JRE's new place. Ends the process when the archive cannot be had.
void DownloadJreArchive(RunState& state, const char* update_url, const std::string& version,
                        bool suppressed) {
  int failure = 0;
  if (!CreateTempFolder(state.jre_temp, sizeof state.jre_temp, state.master_folder, &failure)) {
    FailDownload("Unable to create the JRE temporary folder", strerror(failure));
  }
  // From here on every way out of a failure removes the folder.
  TrackTempFolder(state.jre_temp);
  char archive_url[kUrlBufferSize];
  if (!ArchiveUrl(archive_url, sizeof archive_url, update_url, state.jre_name, version.c_str())) {
    FailDownload("The JRE archive's URL is too long", version.c_str());
  }
  std::string unpack200 =
      locateUnpack200(IsInstallForAllUsers(state.fields.install_type), state.jre_temp);
  if (unpack200.size() + 1 > sizeof unpack200Path) {
    FailDownload("The unpack200 path is too long", unpack200.c_str());
  }
  memcpy(unpack200Path, unpack200.c_str(), unpack200.size() + 1);

  if (!suppressed) showSplash();
  LogLine("[JREDownload] Extracting JRE archive to %s\n", state.jre_temp);
  if (!Streamer_downloadAndExtract(archive_url, state.jre_temp)) {
    SetDownloadFailureReason();
    LogLine("[JREDownload] Failed to download and extract JRE archive.\n");
    // What arrived is no JRE: nothing of it stays behind (the exit removes the tracked folder).
    exit(1);
  }
  // Made only now, so that an archive the Unarchiver rejects takes its whole folder with it.
  CreateUnrestrictedFolder(state.jre_temp);
  LogLine("[JREDownload] Regenerating jsa...\n");
  regenerateJsa(state.jre_temp);
  LogLine("[JREDownload] Downloaded JRE is now ready.\n");
}

// The JRE download: the version, then the archive. Fills the version text and the temporary
// folder, or ends the process.
void DownloadJre(RunState& state) {
  const bool suppressed = SplashSuppressed(state);
  const char* update_url = OrEmpty(state.effective_update_url);
  LogLine("[JREDownload] Failed to pick up any existing system JRE, will download\n");
  // The downloaded runtime's java is run right after unpacking, and the updater runs on it later:
  // without a key to check its signature against, anyone on the way could supply that code.
  if (archivePublicKey == nullptr) {
    SetFailureReason(
        "No usable Java runtime was found on this computer, and this installer cannot check a "
        "downloaded one.");
    LogError("[JREDownload] No public key to verify a downloaded JRE with; not downloading one\n");
    exit(1);
  }
  std::string version = FetchJreVersion(state, update_url, suppressed);
  DownloadJreArchive(state, update_url, version, suppressed);
  memcpy(state.jre_version, version.c_str(), version.size() + 1);
}

}  // namespace

void RunOnlineJreBranch(RunState& state) {
  if (OrEmpty(state.fields.skip_system_jre)[0] != '\0') {
    LogLine("[Extractor] Online installer - no stored JRE. Skipping system JRE.\n");
  } else {
    LogLine("[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
    JRESearch(state.jre_version, sizeof state.jre_version, state.wrapper_autotest,
              OrEmpty(state.fields.required_java_version), state.master_folder, state.jre_temp,
              sizeof state.jre_temp, state.properties, state.arg_count, state.args,
              state.fields.update_url, state.dynamic_update_url, state.absolute_wrapper_path);
  }
  if (state.jre_version[0] != '\0') {
    TrackTempFolder(state.jre_temp);
    LogLine(
        "[Extractor] We are copying the JRE. We want to query the JRE version to enable proxy "
        "detection.\n");
    fetchVersionProbe(state.gu_folder, state.effective_update_url, state.jre_name);
    return;
  }
  DownloadJre(state);
}
