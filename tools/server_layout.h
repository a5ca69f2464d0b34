// Lays out an update-server folder: for each component N at version V, the signed compressed
// archive "Tessarin-<N>-<V>-archive.p2.l2" and the version file "Tessarin-<N>-version.txt" that
// names V, under the names the launcher (and the updater) fetch. Every archive is in place before
// any version file names it, and each file arrives by rename, so a server that is being filled
// never names an archive it does not have. Any thread; no shared state. Two publishers on one
// folder are kept apart by an advisory lock on the folder itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "folder_survey.h"
#include "signing.h"

struct ServerComponent {
  std::string name;     // "Tessarin" for the updater, the jre_name for a JRE, the app name
  std::string version;  // decimal
  std::string folder;   // what the archive holds
};

// One component ready to go onto the server: its archive already packed into staged_archive, a
// file on the server folder's file system (it is renamed into place).
struct ServerRelease {
  std::string name;
  std::string version;
  std::string staged_archive;
};

// A file written beside the archives, such as signed metadata.
struct ServerFile {
  std::string name;  // a plain file name in the server folder
  std::string content;
};

struct PublishOptions {
  // Refuse a version lower than the one the server's version file names, and an archive that
  // would replace a published one of the same name with other bytes (clients may be resuming a
  // download of it, and caches keep archives for good). force allows both.
  bool check_published = false;
  bool force = false;
  // Asked about an archive published already under the release's name with other bytes: true
  // when that archive stands for the release all the same (one that a key rotation left signed
  // by the retired key and that the server's signed metadata vouches for), so that it is kept and
  // counts as unchanged instead of being refused or replaced.
  std::function<bool(const ServerRelease& release, const std::string& out_dir)>
      keeps_published_archive;
  // Asked about the same archive when it is not kept: true when the release's archive holds
  // exactly the bytes that the server's signed metadata names for this version, and the file
  // there does not (damaged on disk). The release then puts those bytes back, which is what
  // clients and caches expect, instead of being refused.
  std::function<bool(const ServerRelease& release, const std::string& out_dir)>
      restores_published_archive;
  // Called under the folder's lock once the checks above passed and before anything is
  // written; false (with *error) stops the publication with nothing written.
  std::function<bool(const std::string& out_dir, std::string* error)> before_writing;
  // Called once per release after every archive is in place and before any version file is
  // written; the files it returns are written (by rename) in that gap.
  std::function<bool(const ServerRelease& release, const std::string& out_dir,
                     std::vector<ServerFile>* files, std::string* error)>
      metadata;
};

// What publishing did with each release.
struct PublishedRelease {
  std::string name;
  std::string version;
  std::string previous_version;  // what the version file named before; "" when there was none
  bool archive_written = false;  // false: an identical archive was there already, or one kept
  bool archive_kept = false;     // another archive stands for it (keeps_published_archive)
  bool archive_restored = false;  // written over a damaged one (restores_published_archive)
  bool version_written = false;  // false: the version file named this version already
};

// Checks every release against the server's folder (with check_published), then puts every
// archive in place, then the metadata files, then the version files. An unchanged file is left
// as it is, so that caches and conditional requests see it unchanged. out_dir must exist.
[[nodiscard]] bool PublishReleases(const std::string& out_dir,
                                   const std::vector<ServerRelease>& releases,
                                   const PublishOptions& options,
                                   std::vector<PublishedRelease>* published, std::string* error);

// The version a server's version file names, read by the launcher's rule (up to the first blank
// or line break); false when the file is missing (*error empty) or names no decimal version.
[[nodiscard]] bool ReadPublishedVersion(const std::string& path, std::string* version,
                                        std::string* error);

// The "server" command's layout: each folder packed as it is (no descriptor), then published with
// archives of the same names replaced. Names and versions are checked before anything is written;
// warn is told one line per file that will not install as it is, and strict refuses then.
[[nodiscard]] bool LayOutUpdateServer(
    const std::string& out_dir, const std::vector<ServerComponent>& components,
    const SigningKey& key, uint32_t preset,
    const std::function<void(const std::string& what, uint64_t done, uint64_t total)>& progress,
    std::string* error, const std::function<void(const std::string&)>& warn = nullptr,
    bool strict = false);

// Holds an exclusive advisory lock on a server folder for as long as it lives, so that two
// publishers (publish, refresh, rotate-key) never interleave their checks and writes.
class ServerFolderLock {
 public:
  explicit ServerFolderLock(const std::string& folder);
  ~ServerFolderLock();
  ServerFolderLock(const ServerFolderLock&) = delete;
  ServerFolderLock& operator=(const ServerFolderLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Writes a file of the server folder under a temporary name beside it and renames it into place
// (mode 0644, flushed), so that a reader sees the old file or the new one, never half of one.
[[nodiscard]] bool WriteServerFile(const std::string& path, const std::string& content,
                                   std::string* error);

// A private folder for staged files inside out_dir (made when missing), on the file system that
// the renames need; the caller removes it with RemoveWorkFolder.
[[nodiscard]] bool MakeServerWorkFolder(const std::string& out_dir, std::string* work,
                                        std::string* error);
