#include "jre/jre_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/unarchiver.h"
#include "jre/online_jre.h"
#include "launch/spawner.h"
#include "layout/durable_tree.h"
#include "layout/install_layout.h"
#include "net/remote_files.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/field_reader.h"
#include "tail/ring_buffer.h"

namespace {

constexpr int32_t kEntryTypeFieldBytes = 1024;
constexpr int32_t kEntryPathFieldBytes = 1024;
constexpr long kFolderEntryKind = 1;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

[[noreturn]] void FailPhase(const char* message, const char* detail) {
  LogError("[Extractor] %s: %s\n", message, detail);
  exit(1);
}

// The JRE's versioned folder is built from the JRE name (a dynamic property, which a download
// server may rewrite) and the tail's or the server's version: a "/" in either would put the
// folder, and the deletion of whatever sits at its name, outside the master folder.
void RequireNamePart(const char* what, const char* text) {
  if (strchr(text, '/') != nullptr) FailPhase("A JRE folder name cannot contain '/'", what);
}

void SetUnpack200Path(const std::string& path) {
  if (path.size() + 1 > sizeof unpack200Path) {
    FailPhase("The unpack200 path is too long", path.c_str());
  }
  memcpy(unpack200Path, path.c_str(), path.size() + 1);
}

// Reads one tail entry and throws its bytes away: the tail carries a JRE that is not needed
// because an intact one is installed, and the application's entries follow it.
void SkipTailEntry(RingBuffer* tail) {
  if (tail == nullptr) return;
  char* type = ReadField(tail, "Archive File Type", kEntryTypeFieldBytes);
  if (type == nullptr || type[0] == '\0') {
    free(type);
    LogLine("[Extractor] The tail holds no JRE entry to pass over\n");
    return;
  }
  long kind = ParseDecimalLong(type);
  free(type);
  char* path = ReadField(tail, "Archive File Path", kEntryPathFieldBytes);
  if (path == nullptr) return;
  LogLine("[Extractor] Passing over the tail's JRE entry %s (an intact JRE is installed)\n", path);
  free(path);
  if (kind == kFolderEntryKind) return;
  long missing = ReadNumberField(tail, "Archive File Length");
  while (missing > 0) {
    int32_t got =
        RingBuffer_read(tail, entryReadBuffer,
                        static_cast<int32_t>(std::min<long>(missing, kUnarchiverBufferBytes)));
    if (got < 0) break;
    missing -= got;
  }
}

void ExtractOfflineJre(RunState& state, bool all_users) {
  LogSectionStart("Extracting Offline JRE");
  LogLine("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  fetchVersionProbe(state.gu_temp, state.effective_update_url, state.jre_name);
  if (!TempFolderPath(state.jre_temp, sizeof state.jre_temp, state.master_folder)) {
    FailPhase("The JRE temporary folder path is too long", state.master_folder);
  }
  if (CreateFolder(state.jre_temp) != 0) {
    FailPhase("Unable to create the JRE temporary folder", state.jre_temp);
  }
  if (!VersionFolderPath(state.jre_folder, sizeof state.jre_folder, state.master_folder,
                         state.jre_name, state.fields.jre_version)) {
    FailPhase("The JRE folder path is too long", state.jre_name);
  }
  // The static field is at most 1023 characters: it always fits.
  snprintf(state.jre_version, sizeof state.jre_version, "%s", state.fields.jre_version);
  LogLine("[Extractor] Offline installer - no need to download JRE, will extract\n");
  SetUnpack200Path(locateUnpack200(all_users, state.jre_temp));
  LogLine("[Extractor] UP200 path is %s\n", unpack200Path);
  LogLine("[Extractor] Extracting JRE archive...\n");
  Unarchiver_extractSingleEntry(state.tail, state.jre_temp);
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
    LogError("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
    exit(1);
  }
  RequireNamePart("JRE version", state.jre_version);
  LogLine("[JREDownload] Finalising setup of new JRE %s\n", state.jre_version);
  if (!VersionFolderPath(state.jre_folder, sizeof state.jre_folder, state.master_folder,
                         state.jre_name, state.jre_version)) {
    FailPhase("The JRE folder path is too long", state.jre_name);
  }
  LogSectionEnd("Setting up online JRE");
}

// The certificate store is replaced while the JRE is still in its temporary folder: replacing it
// means removing the old file and copying the new one, and a JRE that already carries its
// "-complete" name must never be caught between the two.
void InstallNewJre(RunState& state) {
  LogLine("[Extractor] JRE setup. Overriding cacerts.\n");
  overrideCacerts(state.cacerts_path, state.jre_temp);
  MoveFolderIntoPlace(state.jre_temp, state.jre_folder);
  LogLine("[Extractor] Renamed JRE folder to %s\n", state.jre_folder);
}

}  // namespace

std::string makeJavaExecutable(const char* jre_folder) {
  char java[kPathBufferSize];
  if (!BuildPath(java, jre_folder, "bin", "java")) return std::string();
  if (chmod(java, 0755) != 0) LogError("Error setting java to executable!\n");
  return java;
}

void regenerateJsa(const char* jre_folder) {
  std::string java = makeJavaExecutable(jre_folder);
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, java.c_str());
  appendSpawnerArgument(spawner, "-Xshare:dump");
  runSpawnerAndWait(spawner);
  freeSpawner(spawner);
}

std::string locateUnpack200(bool all_users, const char* jre_folder) {
  char path[kPathBufferSize];
  if (!BuildPath(path, jre_folder, "bin", "unpack200")) return std::string();
  if (!FileExists(path)) {
    LogLine("[Locating UP200] Unable to locate a up200 binary yet. Defaulting to (%s)\n", path);
    return path;
  }
  if (all_users) SetMode755(path);
  LogLine("[Locating UP200] Result is %s\n", path);
  return path;
}

void overrideCacerts(const char* override_path, const char* jre_folder) {
  if (!FileExists(override_path)) {
    LogLine("[Extractor] Override CACerts does not exist.\n");
    return;
  }
  char target[kPathBufferSize];
  if (!BuildPath(target, jre_folder, "lib", "security", "cacerts")) return;
  LogLine("[Extractor] CACerts path %s exists\n", override_path);
  LogLine("[Extractor] TargetCACerts path is %s\n", target);
  if (FileExists(target)) {
    LogLine("[Extractor] Removing old cacerts file\n");
    int result = remove(target);
    LogLine("[Extractor] Result = %d\n", result);
  }
  CopyFile(override_path, target);
}

void RunJrePhase(RunState& state) {
  const bool all_users = IsInstallForAllUsers(state.fields.install_type);
  const bool tail_has_jre = OrEmpty(state.fields.jre_version)[0] != '\0';
  if (state.newest_jre_folder != nullptr) {
    if (!BuildPath(state.jre_folder, state.master_folder, state.newest_jre_folder)) {
      FailPhase("The JRE folder path is too long", state.newest_jre_folder);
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
