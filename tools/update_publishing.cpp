#include "update_publishing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/paths.h"
#include "trust/key_rotation.h"
#include "trust/update_metadata.h"
#include "update_files.h"

namespace {

constexpr char kMetadataPrefix[] = "Tessarin-";
constexpr char kMetadataSuffix[] = "-metadata.txt";

// A signed file of the server folder; false with the reason when it is missing or unreadable.
bool ReadSignedFile(const std::string& path, std::string* bytes, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  bytes->assign(kMaxSignedTextBytes + 1, '\0');
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (got += static_cast<size_t>(n)) == bytes->size()) break;
  }
  close(fd);
  bytes->resize(got);
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names of the server's metadata files, sorted.
std::vector<std::string> MetadataFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  if (!listing) return names;
  while (struct dirent* entry = readdir(listing.get())) {
    std::string name = entry->d_name;
    struct stat st;
    if (name.compare(0, sizeof kMetadataPrefix - 1, kMetadataPrefix) == 0 &&
        EndsWith(name, kMetadataSuffix) && lstat((dir + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The server's rotation statements 1..n, each read and verified; n = 0 without any. False when
// one is there but unusable: the folder's trust chain is broken and nothing should be signed
// into it until that is looked at.
bool ReadRotations(const std::string& dir, std::vector<VerifiedRotation>* chain,
                   std::string* error) {
  chain->clear();
  for (int64_t n = 1;; ++n) {
    const std::string path = dir + "/" + RotationFileName(n);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return true;
    std::string bytes;
    VerifiedRotation rotation;
    if (!ReadSignedFile(path, &bytes, error) ||
        !ReadRotationStatement(bytes, n, &rotation, error)) {
      *error = path + ": " + *error;
      return false;
    }
    if (!chain->empty() && !chain->back().new_key.SameKey(rotation.old_key)) {
      *error = path + " replaces a key that statement " + std::to_string(n - 1) + " did not name";
      return false;
    }
    chain->push_back(std::move(rotation));
  }
}

// A metadata file that verifies with key, read for re-signing.
struct SignedMetadata {
  std::string name;
  UpdateMetadata metadata;
};

bool ReadVerifiedMetadata(const std::string& dir, const std::string& name, const TrustKey& key,
                          bool check_archive, SignedMetadata* out, std::string* error) {
  const std::string path = dir + "/" + name;
  std::string bytes;
  SignedText text;
  if (!ReadSignedFile(path, &bytes, error)) return false;
  if (!ParseUpdateMetadata(bytes, &out->metadata, &text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  if (!VerifySignedText(text.body, text.signatures[0].second, key)) {
    *error = path + " is not signed by the key " + key.Fingerprint();
    return false;
  }
  if (name != MetadataFileName(out->metadata.component)) {
    *error = path + " holds the metadata of " + out->metadata.component;
    return false;
  }
  if (check_archive) {
    int64_t size = 0;
    std::string sha256;
    if (!HashArchiveFile(dir + "/" + out->metadata.archive, &size, &sha256, error)) return false;
    if (size != out->metadata.size || sha256 != out->metadata.sha256) {
      *error = dir + "/" + out->metadata.archive + " no longer holds the bytes " + path +
               " names";
      return false;
    }
  }
  out->name = name;
  return true;
}

// Every metadata file re-signed by sign_key (after checking it against verify_key), or nothing.
bool ResignAll(const std::string& dir, const TrustKey& verify_key, const SigningKey& sign_key,
               int64_t now, int64_t lifetime, std::vector<MetadataOutcome>* outcomes,
               std::vector<std::pair<std::string, std::string>>* files, std::string* error) {
  TrustKey signer;
  if (!PublicTrustKey(sign_key, &signer, error)) return false;
  for (const std::string& name : MetadataFiles(dir)) {
    SignedMetadata read;
    if (!ReadVerifiedMetadata(dir, name, verify_key, true, &read, error)) return false;
    UpdateMetadata& m = read.metadata;
    // The archive keeps the signature it has; the new signer vouches for it by its digest.
    if (m.archive_key.empty() && !signer.SameKey(verify_key)) m.archive_key = verify_key.hex();
    m.signed_at = now;
    m.expires_at = now + lifetime;
    std::string text;
    if (!MakeMetadataFile(m, sign_key, &text, error)) return false;
    files->emplace_back(dir + "/" + name, std::move(text));
    outcomes->push_back({m.component, m.version, true});
  }
  return true;
}

bool WriteAll(const std::vector<std::pair<std::string, std::string>>& files, std::string* error) {
  for (const auto& [path, text] : files) {
    if (!WriteServerFile(path, text, error)) return false;
  }
  return true;
}

// The key the server's metadata must be signed with from now on, when its rotations say so.
bool CheckPublishingKey(const std::string& dir, const TrustKey& key, bool force,
                        std::string* error) {
  std::vector<VerifiedRotation> chain;
  if (!ReadRotations(dir, &chain, error)) return false;
  if (!chain.empty()) {
    if (!chain.back().new_key.SameKey(key)) {
      *error = "the key of " + dir + " was replaced by key " + chain.back().new_key.Fingerprint() +
               " (" + RotationFileName(static_cast<int64_t>(chain.size())) +
               "); clients refuse anything else, so sign with that key (this is " +
               key.Fingerprint() + ")";
      return false;
    }
    return true;
  }
  if (force) return true;
  for (const std::string& name : MetadataFiles(dir)) {
    SignedMetadata read;
    if (!ReadVerifiedMetadata(dir, name, key, false, &read, error)) {
      *error += "; installed clients trust the key that signed it and would refuse this one. "
                "Sign with that key, replace it with 'tessarin-pack rotate-key', or --force";
      return false;
    }
  }
  return true;
}

// The metadata file there when key signed it and it names this version's archive as it lies on
// the server (size and digest); false otherwise.
bool PublishedMetadataFor(const std::string& dir, const std::string& component,
                          const std::string& version, const TrustKey& key, UpdateMetadata* out) {
  SignedMetadata read;
  std::string error;
  if (!ReadVerifiedMetadata(dir, MetadataFileName(component), key, true, &read, &error) ||
      read.metadata.version != version) {
    return false;
  }
  *out = std::move(read.metadata);
  return true;
}

}  // namespace

void AddMetadataPublishing(const SigningKey& key, int64_t now, int64_t lifetime, bool force,
                           std::vector<MetadataOutcome>* outcomes, PublishOptions* options) {
  options->before_writing = [&key, force](const std::string& dir, std::string* error) {
    TrustKey trust;
    return PublicTrustKey(key, &trust, error) && CheckPublishingKey(dir, trust, force, error);
  };
  // After a rotation the published archives stay signed by the retired key; the same version
  // packed again is signed by the new one. The published one stays: caches and resuming clients
  // hold its bytes, and the metadata names them.
  options->keeps_published_archive = [&key](const ServerRelease& release, const std::string& dir) {
    TrustKey trust;
    UpdateMetadata published;
    std::string error;
    return PublicTrustKey(key, &trust, &error) &&
           PublishedMetadataFor(dir, release.name, release.version, trust, &published) &&
           !published.archive_key.empty();
  };
  // A published archive damaged on disk is put back from the same contents: the staged archive is
  // then byte for byte the one the signed metadata names, so nothing changes for any client.
  options->restores_published_archive = [&key](const ServerRelease& release,
                                               const std::string& dir) {
    TrustKey trust;
    SignedMetadata read;
    std::string error, sha256;
    int64_t size = 0;
    return PublicTrustKey(key, &trust, &error) &&
           ReadVerifiedMetadata(dir, MetadataFileName(release.name), trust, false, &read,
                                &error) &&
           read.metadata.version == release.version &&
           read.metadata.archive == ArchiveFileName(release.name, release.version) &&
           HashArchiveFile(release.staged_archive, &size, &sha256, &error) &&
           size == read.metadata.size && sha256 == read.metadata.sha256;
  };
  options->metadata = [&key, now, lifetime, outcomes](const ServerRelease& release,
                                                      const std::string& dir,
                                                      std::vector<ServerFile>* files,
                                                      std::string* error) {
    TrustKey trust;
    UpdateMetadata m;
    if (!PublicTrustKey(key, &trust, error) ||
        !DescribeArchive(release.name, release.version,
                         dir + "/" + ArchiveFileName(release.name, release.version), now,
                         lifetime, &m, error)) {
      return false;
    }
    UpdateMetadata published;
    bool current = false;
    if (PublishedMetadataFor(dir, release.name, release.version, trust, &published)) {
      // The archive the metadata vouches for is the one on the server: keep naming the key
      // that signed it, and the file itself while it is valid.
      m.archive_key = published.archive_key;
      current = published.expires_at > now;
    }
    outcomes->push_back({release.name, release.version, !current});
    if (current) return true;
    std::string text;
    if (!MakeMetadataFile(m, key, &text, error)) return false;
    files->push_back({MetadataFileName(release.name), std::move(text)});
    return true;
  };
}

bool RefreshServerMetadata(const std::string& server_dir, const SigningKey& key, int64_t now,
                           int64_t lifetime, std::vector<MetadataOutcome>* refreshed,
                           std::string* error) {
  ServerFolderLock lock(server_dir);
  TrustKey trust;
  if (!lock.locked()) {
    *error = "cannot lock " + server_dir + ": " + strerror(errno);
    return false;
  }
  if (!PublicTrustKey(key, &trust, error)) return false;
  refreshed->clear();
  std::vector<std::pair<std::string, std::string>> files;
  if (!ResignAll(server_dir, trust, key, now, lifetime, refreshed, &files, error)) return false;
  if (files.empty()) {
    *error = "no metadata file in " + server_dir + " to refresh";
    return false;
  }
  return WriteAll(files, error);
}

bool RotateServerKey(const std::string& server_dir, const SigningKey& old_key,
                     const SigningKey& new_key, int64_t now, int64_t lifetime, int64_t* sequence,
                     std::vector<MetadataOutcome>* refreshed, std::string* error) {
  ServerFolderLock lock(server_dir);
  if (!lock.locked()) {
    *error = "cannot lock " + server_dir + ": " + strerror(errno);
    return false;
  }
  TrustKey old_trust, new_trust;
  std::vector<VerifiedRotation> chain;
  if (!PublicTrustKey(old_key, &old_trust, error) || !PublicTrustKey(new_key, &new_trust, error) ||
      !ReadRotations(server_dir, &chain, error)) {
    return false;
  }
  if (old_trust.SameKey(new_trust)) {
    *error = "the old and the new key are the same key";
    return false;
  }
  if (!chain.empty() && !chain.back().new_key.SameKey(old_trust)) {
    *error = "the key of " + server_dir + " is " + chain.back().new_key.Fingerprint() + " since " +
             RotationFileName(static_cast<int64_t>(chain.size())) + ", not the old key " +
             old_trust.Fingerprint();
    return false;
  }
  for (const VerifiedRotation& rotation : chain) {
    if (rotation.old_key.SameKey(new_trust)) {
      *error = "the new key " + new_trust.Fingerprint() + " was replaced on this server before";
      return false;
    }
  }
  *sequence = static_cast<int64_t>(chain.size()) + 1;
  std::string statement;
  std::vector<std::pair<std::string, std::string>> files;
  refreshed->clear();
  if (!ResignAll(server_dir, old_trust, new_key, now, lifetime, refreshed, &files, error) ||
      !MakeRotationFile(*sequence, old_key, new_key, now, &statement, error)) {
    return false;
  }
  // The statement first: a client that finds it and then still the old key's metadata refuses
  // that once and takes the new metadata at its next check, while new metadata before the
  // statement would be refused by every client that checks in between.
  const std::string path = server_dir + "/" + RotationFileName(*sequence);
  const std::string staged = path + ".tmp";
  if (!WriteServerFile(staged, statement, error)) return false;
  if (RenameNoReplace(staged.c_str(), path.c_str()) != 0) {
    *error = "cannot publish " + path + ": " + strerror(errno);
    unlink(staged.c_str());
    return false;
  }
  return WriteAll(files, error);
}
