#include "core/online_jre.h"

#include <cerrno>
#include <cstdint>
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
#include "support/disk_space.h"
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

// The launcher's own request for the JRE archive (a 404 page is a body, rejected unsigned as
// before), bounded: at most the Params' cap, refused at its head when the server declares more
// than the cap or than the disk holds, and with the user told the real cause when the transfer
// fails, before the cut stream reaches the signature check.
HttpRequestOptions JreArchiveRequest(const RunState& state) {
  HttpRequestOptions options;
  options.max_body_bytes = state.jre_download_max_bytes;
  const std::string folder = state.master_folder;
  options.accept_length = [folder](uint64_t length, std::string* why) {
    uint64_t free_bytes = 0;
    if (!FreeBytesAt(folder.c_str(), &free_bytes) || length <= free_bytes) return true;
    *why = "the disk is full: the Java runtime's download alone is " + DescribeBytes(length) +
           ", and only " + DescribeBytes(free_bytes) + " are free in " + folder;
    return false;
  };
  const uint64_t cap = state.jre_download_max_bytes;
  options.on_failure = [folder, cap](const HttpResponse& response) {
    LogLine("[JREDownload] The JRE archive's transfer failed: %s\n", response.failure.c_str());
    if (response.length_refused) {
      SetFailureReason(
          "The disk is full: the Java runtime does not fit into %s. Free some space and start "
          "the application again.",
          folder.c_str());
    } else if (response.body_too_large) {
      SetFailureReason(
          "The update server offers a Java runtime larger than this application allows (%s), so "
          "it was not installed.",
          DescribeBytes(cap).c_str());
    } else {
      SetDownloadFailureReason();
    }
  };
  return options;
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
  std::string failure;
  int write_error = 0;
  if (!FetchVersionFile(url, local, &failure, &write_error)) {
    if (write_error == ENOSPC || write_error == EDQUOT) {
      SetFailureReason(
          "The disk is full: not even the Java runtime's version file could be written to %s. "
          "Free some space and start the application again.",
          state.gu_folder);
    } else if (write_error != 0) {
      SetWriteFailureReason(write_error);
    } else {
      SetDownloadFailureReason();
    }
    if (!suppressed) ReleaseSplashLock();
    LogLine("[JREDownload] %s\n", failure.c_str());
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
  HttpRequestOptions options = JreArchiveRequest(state);
  HttpResponse response;
  if (!Streamer_downloadAndExtractWith(archive_url, state.jre_temp, options, &response)) {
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
