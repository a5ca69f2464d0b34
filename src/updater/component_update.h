// Keeping one component current: the application, the updater itself ("Tessarin") or the JRE.
// Looks at the server's signed update metadata (at most once per check interval, conditionally,
// so that an unchanged file costs a 304) and holds it to every check of trust/update_metadata.h
// against the trusted key and the metadata accepted before. When it names a version newer than
// the newest installed one, downloads exactly the archive it names (size and SHA-256), unpacks it
// into a temporary folder, prepares it like the launcher prepares what it installs, flushes it,
// and moves it onto its "-complete" name under the master folder's install lock. The server's
// version file is not read: it stays for the launcher's own JRE download, and the metadata alone
// decides. Any failure leaves every installed version as it was and logs one line naming the
// check that failed. Main thread (the download runs on a transfer and a saving thread, the
// unpacking on the Streamer's stage threads).
#pragma once

#include <cstdint>
#include <string>

#include "net/http_downloader.h"
#include "updater/update_trust.h"
#include "updater/updater_settings.h"

enum class ComponentKind { kApplication, kUpdater, kJre };

struct Component {
  ComponentKind kind;
  std::string name;  // the application name, "Tessarin", or the JRE name
};

// What the components of one run share.
struct UpdateContext {
  const UpdaterSettings* settings = nullptr;
  std::string record_folder;           // "<master>/TSApps/updater"
  int64_t now = 0;                     // seconds since 1970, taken once per run
  const TrustState* trust = nullptr;    // the key the server's signed files must be signed with
  HttpRequestOptions metadata_request;  // for metadata files
  HttpRequestOptions archive_request;  // for archives
  int64_t install_lock_wait_ms = 10 * 60 * 1000;
};

enum class ComponentOutcome {
  kNotDue,       // checked within the interval: nothing asked of the server
  kCurrent,      // nothing newer on the server
  kInstalled,    // a newer version was installed
  kFailed,       // logged (a refused check included); nothing changed
  kUnreachable,  // the server could not be reached (logged); nothing changed
};

// The component's name in the log and in messages: "application", "updater" or "JRE".
const char* KindName(ComponentKind kind);

// True when this component's check is due (its record is older than the interval, or missing).
bool ComponentCheckDue(const UpdateContext& context, const Component& component);

// One check, and the install it calls for.
ComponentOutcome UpdateComponent(const UpdateContext& context, const Component& component);

// The temporary folder an earlier run left behind when it was killed (its name is recorded in
// the record folder while it exists; a download it kept for resuming stays): removed now, with every other temporary and trash folder
// of a killed run (layout/leftovers.h). The caller holds the install lock, so no other
// program of ours is filling a temporary folder... except another updater, which the caller's
// updater lock rules out.
void RemoveAbandonedTemporaryFolder(const UpdateContext& context);

// The metadata file's URL of a component, and the file its archive is downloaded into (and kept
// in, when the download breaks off, for the next run to resume: archive_download.h).
std::string MetadataUrlOf(const UpdateContext& context, const Component& component);
std::string ArchiveDownloadPath(const UpdateContext& context, const Component& component);

// Writes a record file of the record folder under the master folder's install lock (only
// installers write the records the checks rely on). False, logged, when the lock or the write
// fails.
bool WriteTrustRecord(const UpdateContext& context, const std::string& path,
                      const std::string& bytes);
