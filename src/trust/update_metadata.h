// Signed update metadata: one file per component on the update server,
// "Tessarin-<component>-metadata.txt", beside the version file (which the launcher's own JRE
// download keeps reading). It says which archive is the component's current release, exactly:
//
//   tessarin-update-metadata=1
//   component=HelloDemo                              the component's name
//   version=2                                        decimal, as in the versioned folder's name
//   archive=Tessarin-HelloDemo-2-archive.p2.l2       the archive's file name (always this form)
//   size=1234567                                     the archive file's exact size in bytes
//   sha256=<64 lower-case hex digits>                SHA-256 of the archive file's bytes
//   signed_at=2025-01-01T00:00:00Z                   when it was signed (UTC)
//   expires_at=2025-01-31T00:00:00Z                  after this it is refused (UTC)
//   archive_key=<hex>                                optional: the key that signed the archive
//                                                    itself, when it is not this file's signer
//   signature=<hex>                                  RSA-PSS over every byte above (signed_text.h)
//
// The digest covers the archive file as served (the compressed bytes), the same bytes whose
// number the size gives: the updater hashes them as they arrive, beside the decompression, and
// a vendor checks them with sha256sum. Unknown fields are ignored, so that newer tools stay
// readable. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "trust/signed_text.h"
#include "trust/trust_key.h"

constexpr char kMetadataKind[] = "tessarin-update-metadata";
constexpr int64_t kMaxComponentVersion = 2147483647;  // the launcher reads versions as int32
constexpr int64_t kMaxArchiveBytes = int64_t{1} << 48;

struct UpdateMetadata {
  std::string component;
  std::string version;  // decimal text, exactly as it goes into the folder's name
  std::string archive;
  int64_t size = 0;
  std::string sha256;  // lower-case hex
  int64_t signed_at = 0;
  int64_t expires_at = 0;
  std::string archive_key;  // hex; empty when the archive is signed by this file's own signer

  int64_t version_number() const;
};

// "Tessarin-<component>-metadata.txt" and "Tessarin-<component>-<version>-archive.p2.l2".
std::string MetadataFileName(const std::string& component);
std::string ArchiveFileName(const std::string& component, const std::string& version);

// The signed part of a metadata file (every line but the signature). False with the reason when
// a field breaks the rules ParseUpdateMetadata holds a file to.
[[nodiscard]] bool MetadataBody(const UpdateMetadata& metadata, std::string* body,
                                std::string* error);
// A whole file: body and its signature line.
std::string SignedFileText(const std::string& body, const std::string& signature_key,
                           const std::vector<uint8_t>& signature);

// Reads a metadata file: the form of signed_text.h with exactly one "signature", and every field
// above well formed (component: a plain name without "/" or "-"; version: decimal up to
// 2147483647; archive: the name above; size: 1 to 2^48; expires_at after signed_at). The
// signature is not checked here.
[[nodiscard]] bool ParseUpdateMetadata(const std::string& bytes, UpdateMetadata* metadata,
                                       SignedText* text, std::string* error);

// The checks an updater holds a metadata file to, in the order they are made; the first that
// fails names the refusal.
enum class MetadataCheck {
  kPassed,
  kFormat,     // not a metadata file
  kSignature,  // not signed by the trusted key
  kComponent,  // another component's metadata
  kExpired,    // past its expiry (a server kept at an old state: freeze)
  kRollback,   // a version lower than one accepted before
  kReplay,     // signed before metadata accepted before (a replayed or stale copy)
};

// A short name of the check for log lines: "format", "signature", "component", "expiry",
// "rollback", "replay" ("passed" for kPassed).
const char* MetadataCheckName(MetadataCheck check);

struct MetadataExpectation {
  std::string component;
  const TrustKey* key = nullptr;  // the key the updater trusts now
  int64_t now = 0;                // seconds since 1970
  int64_t lowest_version = -1;    // the highest version accepted before; -1 with none
  int64_t not_signed_before = 0;  // when the newest metadata accepted before was signed
};

// Parses bytes and makes every check. *reason says why a check failed, in a few words meant for
// the end of a log line.
MetadataCheck CheckUpdateMetadata(const std::string& bytes, const MetadataExpectation& expect,
                                  UpdateMetadata* metadata, std::string* reason);
