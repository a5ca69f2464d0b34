// The update server's signed files as the packing side makes them: update metadata for a
// published archive (its size and SHA-256 read from the file) and key rotation statements, each
// signed with the archive scheme (trust/signed_text.h). Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signing.h"
#include "trust/key_rotation.h"
#include "trust/trust_key.h"
#include "trust/update_metadata.h"

// Metadata stays valid this long unless the vendor says otherwise.
constexpr int64_t kDefaultMetadataLifetimeSeconds = 30 * 24 * 3600;

// The public half of a signing key as a TrustKey (to check what it signed).
[[nodiscard]] bool PublicTrustKey(const SigningKey& key, TrustKey* trust, std::string* error);

// A signature of a signed file's body by key.
[[nodiscard]] bool SignFileBody(const SigningKey& key, const std::string& body,
                                std::vector<uint8_t>* signature, std::string* error);

// The size and the SHA-256 (lower-case hex) of a file's bytes.
[[nodiscard]] bool HashArchiveFile(const std::string& path, int64_t* size, std::string* sha256,
                                   std::string* error);

// A whole metadata file, signed by key.
[[nodiscard]] bool MakeMetadataFile(const UpdateMetadata& metadata, const SigningKey& key,
                                    std::string* text, std::string* error);

// Metadata for the archive file at archive_path, published as version of component, signed at
// now and valid for lifetime seconds.
[[nodiscard]] bool DescribeArchive(const std::string& component, const std::string& version,
                                   const std::string& archive_path, int64_t now,
                                   int64_t lifetime, UpdateMetadata* metadata,
                                   std::string* error);

// A whole rotation statement from old_key to new_key, signed by both.
[[nodiscard]] bool MakeRotationFile(int64_t sequence, const SigningKey& old_key,
                                    const SigningKey& new_key, int64_t now, std::string* text,
                                    std::string* error);
