// The JRE phase of the extraction: keeps an intact private JRE, or unpacks the tail's JRE (or takes
// the online branch's copy or download), sets it up, moves it onto its versioned name and settles
// the process-wide unpack200 path. The set-up itself lives in jre/ for every installer; this is
// the launcher's glue around it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/unarchiver.h"
#include "core/online_jre.h"
#include "core/phases.h"
#include "jre/jre_setup.h"
#include "layout/durable_tree.h"
#include "layout/install_layout.h"
#include "net/remote_files.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/field_reader.h"
#include "tail/ring_buffer.h"

namespace {

constexpr int32_t kEntryTypeFieldBytes = 1024;
constexpr int32_t kEntryPathFieldBytes = 1024;
constexpr long kFolderEntryKind = 1;
constexpr char kJreEntry[] = "JRE archive";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The JRE's versioned folder is built from the JRE name (a dynamic property, which a download
// server may rewrite) and the tail's or the server's version: a "/" in either would put the
// folder outside the master folder.
void RequireNamePart(const char* what, const char* text) {
  if (strchr(text, '/') != nullptr) FailInstall("A JRE folder name cannot contain '/'", what);
}

void SetUnpack200Path(const std::string& path) {
  if (path.size() + 1 > sizeof unpack200Path) {
    FailInstall("The unpack200 path is too long", path.c_str());
  }
  memcpy(unpack200Path, path.c_str(), path.size() + 1);
}

// Reads one tail entry and throws its bytes away: the tail carries a JRE that is not needed
// because an intact one is installed, and the application's entries follow it. A tail that ends
// before or inside it is incomplete, as it is for an entry that is unpacked.
void SkipTailEntry(RingBuffer* tail) {
  if (tail == nullptr) return;
  char* type = ReadField(tail, "Archive File Type", kEntryTypeFieldBytes);
  const bool present = type != nullptr && type[0] != '\0';
  long kind = present ? ParseDecimalLong(type) : 0;
  free(type);
  char* path = present ? ReadField(tail, "Archive File Path", kEntryPathFieldBytes) : nullptr;
  if (path == nullptr) {
    FailTruncatedTail(kJreEntry);
  }
  LogLine("[Extractor] Passing over the tail's JRE entry %s (an intact JRE is installed)\n", path);
  free(path);
  if (kind == kFolderEntryKind) return;
  long missing = ReadNumberField(tail, "Archive File Length");
  while (missing > 0) {
    int32_t got =
        RingBuffer_read(tail, entryReadBuffer,
                        static_cast<int32_t>(std::min<long>(missing, kUnarchiverBufferBytes)));
    if (got < 0) FailTruncatedTail(kJreEntry);
    missing -= got;
  }
}

void ExtractOfflineJre(RunState& state, bool all_users) {
  LogSectionStart("Extracting Offline JRE");
  LogLine("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  fetchVersionProbe(state.gu_temp, state.effective_update_url, state.jre_name);
  int failure = 0;
  if (!CreateTempFolder(state.jre_temp, sizeof state.jre_temp, state.master_folder, &failure)) {
    SetWriteFailureReason(failure);
    FailInstall("Unable to create the JRE temporary folder", strerror(failure));
  }
  TrackTempFolder(state.jre_temp);
  if (!VersionFolderPath(state.jre_folder, sizeof state.jre_folder, state.master_folder,
                         state.jre_name, state.fields.jre_version)) {
    FailInstall("The JRE folder path is too long", state.jre_name);
  }
  // The static field is at most 1023 characters: it always fits.
  snprintf(state.jre_version, sizeof state.jre_version, "%s", state.fields.jre_version);
  LogLine("[Extractor] Offline installer - no need to download JRE, will extract\n");
  SetUnpack200Path(locateUnpack200(all_users, state.jre_temp));
  LogLine("[Extractor] UP200 path is %s\n", unpack200Path);
  LogLine("[Extractor] Extracting JRE archive...\n");
  if (Unarchiver_extractSingleEntry(state.tail, state.jre_temp) != 0) FailTruncatedTail(kJreEntry);
  LogLine("[Extractor] Extracted JRE %s\n", state.jre_name);
  LogLine("[Extractor] Regenerating jsa...\n");
  regenerateJsa(state.jre_temp);
  CreateUnrestrictedFolder(state.jre_temp);
  LogSectionEnd("Extracting Offline JRE");
}

void SetUpOnlineJre(RunState& state) {
  LogSectionStart("Setting up online JRE");
  state.jre_version[0] = '\0';
  RunOnlineJreBranch(state);
  if (state.jre_version[0] == '\0') {
    SetFailureReason("No usable Java runtime was found on this computer or downloaded.");
    LogError("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
    exit(1);
  }
  RequireNamePart("JRE version", state.jre_version);
  LogLine("[JREDownload] Finalising setup of new JRE %s\n", state.jre_version);
  if (!VersionFolderPath(state.jre_folder, sizeof state.jre_folder, state.master_folder,
                         state.jre_name, state.jre_version)) {
    FailInstall("The JRE folder path is too long", state.jre_name);
  }
  LogSectionEnd("Setting up online JRE");
}

// Whatever its source, a new JRE is set up in its temporary folder (certificate store, execute
// bits on its own programs, in-use marker; each branch made its class data dump at its own point)
// and moved onto its versioned name only when it holds a JRE: never an empty or partial folder.
void InstallNewJre(RunState& state) {
  JreSetupOptions options;
  options.dump_class_data = false;
  options.cacerts_override = state.cacerts_path;
  std::string error;
  if (!PrepareJreFolder(state.jre_temp, options, &error)) {
    FailInstall("Unable to set up the JRE", error.c_str());
  }
  if (!IsIntactJre(state.jre_temp)) {
    FailInstall("The new JRE holds no bin/java and class library; not installing it",
                state.jre_temp);
  }
  if (PlaceComponentFolder(state.jre_temp, state.jre_folder, IsIntactJre, &error) ==
      Placement::kFailed) {
    FailInstall("Not installing the JRE", error.c_str());
  }
  ForgetTempFolder();
  LogLine("[Extractor] Renamed JRE folder to %s\n", state.jre_folder);
}

}  // namespace

void RunJrePhase(RunState& state) {
  const bool all_users = IsInstallForAllUsers(state.fields.install_type);
  const bool tail_has_jre = OrEmpty(state.fields.jre_version)[0] != '\0';
  if (state.newest_jre_folder != nullptr) {
    if (!BuildPath(state.jre_folder, state.master_folder, state.newest_jre_folder)) {
      FailInstall("The JRE folder path is too long", state.newest_jre_folder);
    }
    LogLine("[Extractor] Using existing JRE of %s\n", state.jre_folder);
    if (tail_has_jre) SkipTailEntry(state.tail);
  } else {
    LogLine("[Extractor] Setting up a JRE (switched:%d)\n", 0);
    RequireNamePart("JRE name", state.jre_name);
    if (tail_has_jre) {
      RequireNamePart("JRE version", state.fields.jre_version);
      ExtractOfflineJre(state, all_users);
    } else {
      SetUpOnlineJre(state);
    }
    InstallNewJre(state);
  }
  SetUnpack200Path(locateUnpack200(all_users, state.jre_folder));
  LogLine("[Extractor] UP200 path is %s\n", unpack200Path);
}
