// What the updater trusts on this master folder, kept in its record folder ("TSApps/updater",
// written only by installers, and only under the install lock):
//  - "trusted-key": the key the update server's signed files must be signed with, and the number
//    of the last key rotation statement taken. Without the file: the wrapper's own key (the one
//    in its tail), at statement 0.
//  - "Tessarin-<component>-accepted-metadata.txt": the last update metadata the updater accepted
//    for that component, byte for byte. Every accepted file has a version no lower and a signing
//    time no earlier than the one before, so this copy holds the highest version ever accepted
//    (the floor against rollback) and the newest signing time (against replayed copies); it is
//    also what a 304 answer stands for.
// Key rotation: the statements "Tessarin-key-rotation-<n>.txt" are read in order from the one
// after the last taken; see trust/key_rotation.h for what each means to the updater. Main thread
// of the updater.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "trust/key_rotation.h"
#include "trust/trust_key.h"
#include "trust/update_metadata.h"

constexpr char kTrustedKeyFile[] = "trusted-key";

struct TrustState {
  TrustKey key;
  int64_t rotation = 0;  // the last statement taken (or passed as already ours)
};

// "format=1", "key=<hex>", "rotation=<n>" lines.
std::string FormatTrustRecord(const TrustState& state);
[[nodiscard]] bool ParseTrustRecord(const std::string& text, TrustState* state,
                                    std::string* error);

// The record of record_folder, or without one the wrapper's key from its hex at statement 0.
// False (with *error) when neither gives a usable key: a record that exists but cannot be read
// is not passed over for the wrapper's key, which a rotation may have retired.
[[nodiscard]] bool LoadTrustState(const std::string& record_folder,
                                  const std::string& wrapper_key_hex, TrustState* state,
                                  std::string* error);

// Asks the server for statement n.
enum class StatementFetch { kFound, kMissing, kFailed };
using StatementFetcher =
    std::function<StatementFetch(int64_t n, std::string* bytes, std::string* failure)>;

// Reads the statements after state->rotation until one is missing, and moves *state along the
// chain: a statement whose old key is the trusted one hands trust to its new key; one whose new
// key is the trusted one (a wrapper built after it) is passed as ours; any other is not ours and
// is passed over without being recorded. A statement that is refused (a signature that does not
// verify, another number inside, one key twice) or cannot be fetched stops the walk with the
// trust as it is, logged. True when *state changed (the caller records it).
bool FollowKeyRotations(const StatementFetcher& fetch, TrustState* state);

// The file names in the record folder.
std::string AcceptedMetadataPath(const std::string& record_folder, const std::string& component);

// The last accepted metadata of a component: *bytes and what they say. False when there is none
// (or it cannot be read, which *error then says; it is then ignored like a missing one, since
// only installers write there).
[[nodiscard]] bool LoadAcceptedMetadata(const std::string& record_folder,
                                        const std::string& component, std::string* bytes,
                                        UpdateMetadata* metadata, std::string* error);
