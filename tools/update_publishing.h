// The signed side of an update-server folder: update metadata written beside each published
// archive, its scheduled re-signing with a new expiry ("publish --refresh"), and key rotation
// ("rotate-key"), which publishes a statement signed by the old and the new key and re-signs the
// metadata with the new key. Every operation holds the folder's publishing lock, makes every
// check before its first write and writes each file by rename. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server_layout.h"
#include "signing.h"

// What became of one component's metadata file.
struct MetadataOutcome {
  std::string component;
  std::string version;
  bool written = false;  // false: the file there already said the same, signed by this key
};

// Fills options.before_writing, options.metadata and the keeping and restoring of published
// archives for a publication signed with key at now, valid for lifetime seconds. Before anything
// is written, the server's key is checked: after a key rotation only the key the newest statement
// names may publish, and without one every metadata file in the folder must be signed by key
// (force overrides the latter). Each release then gets metadata naming its archive's size and
// SHA-256, unless the file there says so already (signed by key and not expired). outcomes (kept
// alive by the caller) is told about each.
void AddMetadataPublishing(const SigningKey& key, int64_t now, int64_t lifetime, bool force,
                           std::vector<MetadataOutcome>* outcomes, PublishOptions* options);

// Re-signs every metadata file of server_dir with key, with signed_at = now and a new expiry,
// changing nothing else. Each file must verify with key and its archive must still hold exactly
// the size and digest it names; otherwise nothing is written.
[[nodiscard]] bool RefreshServerMetadata(const std::string& server_dir, const SigningKey& key,
                                         int64_t now, int64_t lifetime,
                                         std::vector<MetadataOutcome>* refreshed,
                                         std::string* error);

// Replaces old_key by new_key on server_dir: statement n+1 (after the n there) naming both keys,
// signed by both, then every metadata file re-signed by new_key. old_key must be the server's key
// now: the new key of statement n, or (without statements) the signer of every metadata file.
// Archives stay as they are: metadata whose archive the old key signed names it in archive_key.
[[nodiscard]] bool RotateServerKey(const std::string& server_dir, const SigningKey& old_key,
                                   const SigningKey& new_key, int64_t now, int64_t lifetime,
                                   int64_t* sequence, std::vector<MetadataOutcome>* refreshed,
                                   std::string* error);
