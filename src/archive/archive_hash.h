// The archive hash "mixed" (SHA-256 and Keccak-256 of the same bytes, 64 bytes together) as a
// LibTomCrypt descriptor, the start/feed/finish calls the Unarchiver drives, and the RSA-PSS check
// of an archive signature. Each archive reader owns its hash_state; registration is serialised
// internally, so readers on any thread may call these.
#pragma once

#include <tomcrypt.h>

#include <array>
#include <cstdint>
#include <optional>

namespace archive_hash {

constexpr int kMixedDigestBytes = 64;  // SHA-256 digest, then Keccak-256 digest
constexpr int kSignatureSaltBytes = 64;

int mixed_init(hash_state* md);
int mixed_process(hash_state* md, const unsigned char* in, unsigned long inlen);
int mixed_done(hash_state* md, unsigned char* out);

// Registered under the name "mixed" (ID 20).
extern const ltc_hash_descriptor mixed_desc;

// Registers "mixed", LibTomCrypt's "sha256" and our "sha3_256"; the index of "mixed", or -1 when
// a registration failed (after the registration warning on standard output).
int RegisterArchiveHashes();

}  // namespace archive_hash

using ArchiveDigest = std::array<uint8_t, archive_hash::kMixedDigestBytes>;

// Registers the descriptors and starts a mixed hash in *state; false when registration failed.
[[nodiscard]] bool startArchiveHash(hash_state* state);
// A failed update (a finished state) leaves a digest that no signature matches.
bool updateArchiveHash(hash_state* state, const uint8_t* bytes, unsigned long count);
// The 64-byte digest; none when the state was already finished.
std::optional<ArchiveDigest> finishArchiveHash(hash_state* state);

// RSASSA-PSS with the mixed hash for the message digest, M' and MGF1, and a 64-byte salt. True
// only for a signature that verifies; "ERROR - signature verification failed." on standard output
// when LibTomCrypt rejects the call itself (wrong length, no key).
bool verifyArchiveSignature(const uint8_t* signature, unsigned long count, const uint8_t* digest,
                            rsa_key* key);
