#include "updater/component_update.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/streamer.h"
#include "archive/unarchiver.h"
#include "jre/jre_setup.h"
#include "layout/component_descriptor.h"
#include "layout/durable_tree.h"
#include "layout/in_use_lock.h"
#include "layout/install_layout.h"
#include "layout/install_lock.h"
#include "layout/leftovers.h"
#include "layout/version_folder.h"
#include "net/remote_files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/small_file.h"
#include "tail/field_reader.h"
#include "tail/public_key.h"
#include "trust/utc_time.h"
#include "updater/archive_download.h"
#include "updater/check_record.h"

namespace {

// The name of the temporary folder being filled, kept in the record folder while it exists.
constexpr char kPendingTemporaryFile[] = "temporary-folder";
constexpr char kTemporaryPrefix[] = "TessarinTemp-";
// What the launcher put beside the updater's own files, which a new updater folder needs too.
constexpr const char* kUpdaterCompanions[] = {"nativesplash.png", "cacerts"};

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};

std::string MasterPath(const UpdateContext& c, const std::string& name) {
  return c.settings->master_folder + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file a component's archive is downloaded into before it is unpacked, "<prefix><kind>.p2.l2";
// one updater per master folder works at a time (the updater lock), so one name per component
// serves. One each, so that a download kept for the next run survives the other components'.
constexpr char kArchiveDownloadPrefix[] = "archive-download-";
// The one name earlier versions used for every component, removed when found.
constexpr char kOldArchiveDownloadFile[] = "archive-download.p2.l2";

// One line naming the check that failed; the installed version stays.
void LogRefusal(const Component& component, int32_t installed, const char* check,
                const std::string& reason) {
  LogError("[Updater] Update of the %s %s refused (%s check): %s; keeping %s\n",
           KindName(component.kind), component.name.c_str(), check, reason.c_str(),
           installed < 0 ? "what is installed" : ("version " + std::to_string(installed)).c_str());
}

// The newest installed version of the component by the launcher's own rule, -1 with none.
int32_t NewestInstalled(const UpdateContext& c, const Component& component,
                        std::string* folder_name) {
  std::unique_ptr<char, FreeDeleter> picked(
      PickFolder(c.settings->master_folder.c_str(), component.name.c_str()));
  if (!picked) {
    folder_name->clear();
    return -1;
  }
  *folder_name = picked.get();
  return FolderVersion(picked.get());
}

// A temporary folder of the updater's own under the master folder. Its name differs from the
// launcher's ("TessarinTemp-<seconds>-<entries>-app") in its middle field, so that the two never
// pick the same name; like theirs it is matched by no version search.
bool MakeTemporaryFolder(const UpdateContext& c, std::string* path, std::string* name) {
  for (int n = 0; n < 100; ++n) {
    *name = std::string(kTemporaryPrefix) + std::to_string(time(nullptr)) + "-updater" +
            std::to_string(getpid()) + (n > 0 ? "x" + std::to_string(n) : "") + "-app";
    *path = MasterPath(c, *name);
    if (mkdir(path->c_str(), 0755) == 0) return true;
    if (errno != EEXIST) {
      LogError("[Updater] Unable to create %s: %s\n", path->c_str(), strerror(errno));
      return false;
    }
  }
  LogError("[Updater] No free name for a temporary folder in %s\n",
           c.settings->master_folder.c_str());
  return false;
}

std::string PendingRecordPath(const UpdateContext& c) {
  return c.record_folder + "/" + kPendingTemporaryFile;
}

void ForgetTemporaryFolder(const UpdateContext& c) { unlink(PendingRecordPath(c).c_str()); }

void DiscardTemporaryFolder(const UpdateContext& c, const std::string& path) {
  DeleteFolder(path.c_str());
  ForgetTemporaryFolder(c);
}

bool HasLaunchFile(const char* folder) {
  return IsRegularFile(std::string(folder) + "/TessarinLaunch");
}

// What a finished extraction must hold before it may carry a "-complete" name: the launcher
// starts the newest updater folder through its launch file and runs the newest JRE's bin/java,
// so a folder without them would break every later start.
bool LooksComplete(const Component& component, const std::string& folder, std::string* missing) {
  switch (component.kind) {
    case ComponentKind::kUpdater:
      *missing = "its launch file TessarinLaunch";
      return HasLaunchFile(folder.c_str());
    case ComponentKind::kJre:
      *missing = "bin/java and a class library";
      return IsIntactJre(folder.c_str());
    case ComponentKind::kApplication:
      break;
  }
  *missing = "file at all";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) any = true;
  }
  closedir(dir);
  return any;
}

// Everything the launcher does to a folder it installs, beyond unpacking it. The flush comes with
// the move into place.
bool Prepare(const UpdateContext& c, const Component& component, const std::string& folder) {
  std::string error;
  ComponentDescriptor descriptor;
  switch (ReadComponentDescriptor(folder.c_str(), &descriptor, &error)) {
    case DescriptorRead::kInvalid:
      LogError("[Updater] Unusable component descriptor: %s\n", error.c_str());
      return false;
    case DescriptorRead::kRead:
      if (!ApplyExecutableBits(folder.c_str(), descriptor, &error)) {
        LogLine("[Updater] Not every file the descriptor names got its execute bit: %s\n",
                error.c_str());
      }
      break;
    case DescriptorRead::kAbsent:
      break;
  }
  switch (component.kind) {
    case ComponentKind::kUpdater:
      // The launcher puts the splash image and the certificate store from its tail beside the
      // updater's files; an updater archive need not carry them, so the running updater's copies
      // come along.
      for (const char* name : kUpdaterCompanions) {
        const std::string target = folder + "/" + name;
        const std::string source = c.settings->updater_folder + "/" + name;
        if (!Exists(target) && IsRegularFile(source)) {
          LogLine("[Updater] Copying %s from the running updater's folder\n", name);
          CopyFile(source.c_str(), target.c_str());
        }
      }
      break;
    case ComponentKind::kJre: {
      const std::string cacerts = c.settings->updater_folder + "/cacerts";
      JreSetupOptions options;
      options.cacerts_override = cacerts.c_str();
      if (!PrepareJreFolder(folder.c_str(), options, &error)) {
        LogError("[Updater] %s\n", error.c_str());
        return false;
      }
      break;
    }
    case ComponentKind::kApplication:
      break;
  }
  CreateUnrestrictedFolder(folder.c_str());
  // Last, so that the marker is there before the folder gets its "-complete" name.
  if (!CreateInUseMarker(folder.c_str(), &error)) {
    LogError("[Updater] %s\n", error.c_str());
    return false;
  }
  return true;
}

// The unpack200 program for packed entries: the new JRE's own, or the newest installed JRE's.
void SetUnpack200For(const UpdateContext& c, const Component& component,
                     const std::string& temporary) {
  std::string jre_folder = temporary;
  if (component.kind != ComponentKind::kJre) {
    std::string name;
    const Component jre{ComponentKind::kJre, c.settings->jre_name};
    if (jre.name.empty() || NewestInstalled(c, jre, &name) < 0) {
      unpack200Path[0] = '\0';
      return;
    }
    jre_folder = MasterPath(c, name);
  }
  std::string path = locateUnpack200(false, jre_folder.c_str());
  if (path.size() >= sizeof unpack200Path) path.clear();
  snprintf(unpack200Path, sizeof unpack200Path, "%s", path.c_str());
}

// Moves the prepared folder onto its "-complete" name under the install lock, unless that name
// exists already (another process installed it meanwhile: its copy stays, ours goes).
ComponentOutcome MoveIntoPlace(const UpdateContext& c, const Component& component,
                               const std::string& temporary, const std::string& final_folder) {
  InstallLock lock;
  std::string error;
  InstallLock::Outcome outcome = lock.Acquire(
      c.settings->master_folder.c_str(), c.install_lock_wait_ms,
      [](pid_t holder) {
        if (holder > 0) {
          LogLine("[Updater] Waiting for the install lock, held by process %d\n",
                  static_cast<int>(holder));
        } else {
          LogLine("[Updater] Waiting for the install lock\n");
        }
      },
      &error);
  if (outcome != InstallLock::Outcome::kTaken) {
    LogError("[Updater] Not installing the %s: %s\n", KindName(component.kind), error.c_str());
    DiscardTemporaryFolder(c, temporary);
    return ComponentOutcome::kFailed;
  }
  bool (*intact)(const char*) = nullptr;
  if (component.kind == ComponentKind::kUpdater) intact = HasLaunchFile;
  if (component.kind == ComponentKind::kJre) intact = IsIntactJre;
  switch (PlaceComponentFolder(temporary.c_str(), final_folder.c_str(), intact, &error)) {
    case Placement::kMoved:
      ForgetTemporaryFolder(c);
      LogLine("[Updater] Installed %s\n", final_folder.c_str());
      return ComponentOutcome::kInstalled;
    case Placement::kKeptExisting:
      // Another process installed the same version meanwhile; this copy is gone.
      ForgetTemporaryFolder(c);
      return ComponentOutcome::kCurrent;
    case Placement::kFailed:
      break;
  }
  LogError("[Updater] Not installing the %s: %s\n", KindName(component.kind), error.c_str());
  DiscardTemporaryFolder(c, temporary);
  return ComponentOutcome::kFailed;
}

// Unpacks the verified archive file with the key that signed it: the trusted key, or the key the
// trusted metadata names for an archive signed before a key rotation.
bool UnpackWithArchiveKey(const UpdateContext& c, const UpdateMetadata& m,
                          const std::string& archive_file, const std::string& temporary) {
  TrustKey named;
  const TrustKey* key = &c.trust->key;
  if (!m.archive_key.empty()) {
    std::string error;
    if (!TrustKey::FromHex(m.archive_key, &named, &error)) {
      LogError("[Updater] The metadata's archive_key is unusable: %s\n", error.c_str());
      return false;
    }
    key = &named;
  }
  rsa_key* saved = archivePublicKey;
  archivePublicKey = key->get();
  const bool unpacked = UnpackArchiveFile(archive_file, temporary);
  archivePublicKey = saved;
  return unpacked;
}

ComponentOutcome Install(const UpdateContext& c, const Component& component, int32_t installed,
                         const UpdateMetadata& m) {
  const std::string final_folder =
      MasterPath(c, "Tessarin-" + component.name + "-" + m.version + "-complete");
  std::string temporary, temporary_name, error;
  if (!MakeTemporaryFolder(c, &temporary, &temporary_name)) return ComponentOutcome::kFailed;
  // Recorded first, so that a run killed from here on leaves nothing that the next run does not
  // remove. Without the record the folder could not be told from another program's.
  if (!ReplaceSmallFile(PendingRecordPath(c), temporary_name + "\n", &error)) {
    LogError("[Updater] %s\n", error.c_str());
    DeleteFolder(temporary.c_str());
    return ComponentOutcome::kFailed;
  }
  // The archive's name is the component's archive of that version (the metadata's reader holds
  // it to exactly that), so it adds no path part to the URL.
  const std::string url = c.settings->update_url + EscapeUrlPathPart(m.archive);
  const std::string archive_file = ArchiveDownloadPath(c, component);
  LogLine("[Updater] Downloading %s (%lld bytes)\n", url.c_str(), static_cast<long long>(m.size));
  HttpResponse response;
  std::string reason;
  const ArchiveCheck check =
      DownloadArchive(url, archive_file, c.archive_request, {m.size, m.sha256}, &response, &reason);
  if (check != ArchiveCheck::kPassed) {
    // The download removed its file, or kept what arrived for the next run to resume.
    DiscardTemporaryFolder(c, temporary);
    if (check == ArchiveCheck::kDownload) {
      LogError("[Updater] Unable to download the %s archive %s: %s\n", KindName(component.kind),
               url.c_str(), reason.c_str());
      return response.status == 0 ? ComponentOutcome::kUnreachable : ComponentOutcome::kFailed;
    }
    LogRefusal(component, installed, ArchiveCheckName(check), reason);
    return ComponentOutcome::kFailed;
  }
  SetUnpack200For(c, component, temporary);
  LogLine("[Updater] The archive has the signed size and SHA-256; unpacking it into %s\n",
          temporary.c_str());
  // A signature that does not verify ends the process from the extraction (after removing what
  // it unpacked): nothing of such an archive may stand, and nothing else is at stake here.
  const bool unpacked = UnpackWithArchiveKey(c, m, archive_file, temporary);
  DiscardArchiveDownload(archive_file);
  if (!unpacked) {
    DiscardTemporaryFolder(c, temporary);
    return ComponentOutcome::kFailed;
  }
  std::string missing;
  if (!LooksComplete(component, temporary, &missing)) {
    LogError("[Updater] The %s archive %s holds no %s; not installing it\n",
             KindName(component.kind), url.c_str(), missing.c_str());
    DiscardTemporaryFolder(c, temporary);
    return ComponentOutcome::kFailed;
  }
  if (!Prepare(c, component, temporary)) {
    DiscardTemporaryFolder(c, temporary);
    return ComponentOutcome::kFailed;
  }
  return MoveIntoPlace(c, component, temporary, final_folder);
}

}  // namespace

const char* KindName(ComponentKind kind) {
  switch (kind) {
    case ComponentKind::kApplication:
      return "application";
    case ComponentKind::kUpdater:
      return "updater";
    case ComponentKind::kJre:
      return "JRE";
  }
  return "component";
}

bool ComponentCheckDue(const UpdateContext& c, const Component& component) {
  CheckRecord record;
  std::string error;
  if (!LoadCheckRecord(CheckRecordPath(c.record_folder, component.name), &record, &error)) {
    return true;
  }
  // A record made for another update URL says nothing about this one.
  if (record.url != MetadataUrlOf(c, component)) return true;
  return CheckIsDue(record, c.now, c.settings->check_interval_seconds);
}

ComponentOutcome UpdateComponent(const UpdateContext& c, const Component& component) {
  const char* kind = KindName(component.kind);
  const std::string url = MetadataUrlOf(c, component);
  const std::string record_path = CheckRecordPath(c.record_folder, component.name);
  CheckRecord record;
  std::string error;
  bool have_record = LoadCheckRecord(record_path, &record, &error);
  if (!have_record && !error.empty()) {
    LogLine("[Updater] Ignoring the check record %s: %s\n", record_path.c_str(), error.c_str());
  }
  if (have_record && record.url != url) {
    have_record = false;
    record = CheckRecord();
  }
  if (have_record && !CheckIsDue(record, c.now, c.settings->check_interval_seconds)) {
    LogLine("[Updater] The %s %s was checked %lld s ago; the next check is due after %ld s\n", kind,
            component.name.c_str(), static_cast<long long>(c.now - record.checked_at),
            c.settings->check_interval_seconds);
    return ComponentOutcome::kNotDue;
  }

  std::string installed_name;
  const int32_t installed = NewestInstalled(c, component, &installed_name);
  LogLine("[Updater] Checking the %s %s (installed: %s)\n", kind, component.name.c_str(),
          installed_name.empty() ? "none" : installed_name.c_str());

  // The metadata accepted last: the floors of the rollback and replay checks, and what a 304
  // answer stands for.
  std::string accepted_bytes;
  UpdateMetadata accepted;
  const bool have_accepted =
      LoadAcceptedMetadata(c.record_folder, component.name, &accepted_bytes, &accepted, &error);
  if (!have_accepted && !error.empty()) {
    LogLine("[Updater] Ignoring the accepted metadata record: %s\n", error.c_str());
  }

  HttpRequestOptions request = c.metadata_request;
  // Validators only together with the file they belong to: a 304 must tell us something.
  if (have_record && !record.version.empty() && have_accepted) {
    request.if_none_match = record.etag;
    request.if_modified_since = record.last_modified;
  }
  std::string body;
  HttpResponse response;
  const bool fetched = FetchIntoMemory(url.c_str(), request, &body, &response);

  // The look counts whatever came of it, so that a failing server is not asked again at every
  // start of every install.
  CheckRecord next = record;
  next.url = url;
  next.checked_at = c.now;
  next.etag.clear();
  next.last_modified.clear();
  next.version.clear();
  const std::string* bytes = &body;
  if (fetched && response.not_modified()) {
    bytes = &accepted_bytes;
    LogLine("[Updater] %s is unchanged (304)\n", url.c_str());
  }
  MetadataCheck check = MetadataCheck::kFormat;
  UpdateMetadata offered;
  std::string reason;
  if (fetched) {
    MetadataExpectation expect;
    expect.component = component.name;
    expect.key = &c.trust->key;
    expect.now = c.now;
    expect.lowest_version = have_accepted ? accepted.version_number() : -1;
    expect.not_signed_before = have_accepted ? accepted.signed_at : 0;
    check = CheckUpdateMetadata(*bytes, expect, &offered, &reason);
    if (check == MetadataCheck::kPassed) {
      // Validators are kept only for metadata that passed, so that a refused file is fetched
      // whole next time.
      next.etag = response.not_modified() ? record.etag : response.etag;
      next.last_modified = response.not_modified() ? record.last_modified : response.last_modified;
      next.version = offered.version;
    }
  }
  if (!SaveCheckRecord(record_path, next, &error)) {
    LogLine("[Updater] Unable to keep the check record: %s\n", error.c_str());
  }
  if (!fetched) {
    LogError("[Updater] Unable to read %s: %s\n", url.c_str(), response.failure.c_str());
    return response.status == 0 ? ComponentOutcome::kUnreachable : ComponentOutcome::kFailed;
  }
  if (check != MetadataCheck::kPassed) {
    LogRefusal(component, installed, MetadataCheckName(check), reason);
    return ComponentOutcome::kFailed;
  }
  LogLine("[Updater] %s names version %s (%s, %lld bytes), signed at %s, valid until %s\n",
          url.c_str(), offered.version.c_str(), offered.archive.c_str(),
          static_cast<long long>(offered.size), FormatUtcTime(offered.signed_at).c_str(),
          FormatUtcTime(offered.expires_at).c_str());
  // Recorded before anything is installed: from now on nothing below this version, or signed
  // before it, is accepted for this component.
  if (!have_accepted || *bytes != accepted_bytes) {
    if (!WriteTrustRecord(c, AcceptedMetadataPath(c.record_folder, component.name), *bytes)) {
      return ComponentOutcome::kFailed;
    }
  }
  const int32_t version = static_cast<int32_t>(offered.version_number());
  if (version <= installed) {
    // A download kept for a release that is installed by now, or was withdrawn, has no use.
    DiscardArchiveDownload(ArchiveDownloadPath(c, component));
    LogLine("[Updater] The %s is current (installed %d, server %d)\n", kind, installed, version);
    return ComponentOutcome::kCurrent;
  }
  LogLine("[Updater] Updating the %s %s from %d to %s\n", kind, component.name.c_str(), installed,
          offered.version.c_str());
  return Install(c, component, installed, offered);
}

void RemoveAbandonedTemporaryFolder(const UpdateContext& c) {
  // Downloads kept for resuming stay; the file of an earlier version's run goes.
  unlink((c.record_folder + "/" + kOldArchiveDownloadFile).c_str());
  // Every other run's leftovers first: this run holds both locks that their makers held.
  RemoveLeftovers(c.settings->master_folder.c_str(), true, "[Updater]");
  RemoveLeftoverSmallFileTemps(c.record_folder.c_str(), "[Updater]");
  std::string name, error;
  if (ReadSmallFile(PendingRecordPath(c), 1024, &name, &error) != SmallFileRead::kOk) return;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  // Only a name this program makes, directly in the master folder.
  if (name.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) == 0 &&
      name.find('/') == std::string::npos && name.find("-updater") != std::string::npos &&
      Exists(MasterPath(c, name))) {
    LogLine("[Updater] Removing %s, left behind by an interrupted update\n", name.c_str());
    DeleteFolder(MasterPath(c, name).c_str());
  }
  ForgetTemporaryFolder(c);
}

std::string MetadataUrlOf(const UpdateContext& c, const Component& component) {
  return c.settings->update_url + EscapeUrlPathPart(MetadataFileName(component.name));
}

std::string ArchiveDownloadPath(const UpdateContext& c, const Component& component) {
  std::string kind = KindName(component.kind);
  for (char& ch : kind) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return c.record_folder + "/" + kArchiveDownloadPrefix + kind + ".p2.l2";
}

bool WriteTrustRecord(const UpdateContext& c, const std::string& path, const std::string& bytes) {
  InstallLock lock;
  std::string error;
  InstallLock::Outcome outcome =
      lock.Acquire(c.settings->master_folder.c_str(), c.install_lock_wait_ms, nullptr, &error);
  if (outcome != InstallLock::Outcome::kTaken || !ReplaceSmallFile(path, bytes, &error)) {
    LogError("[Updater] Unable to record %s: %s; installing nothing\n", path.c_str(),
             error.c_str());
    return false;
  }
  return true;
}
