// Key rotation statements: how a vendor tells installed clients that a new key signs the update
// server's files from now on. Statement n is the file "Tessarin-key-rotation-<n>.txt" (n = 1, 2,
// ...), published by "tessarin-pack rotate-key":
//
//   tessarin-key-rotation=1
//   sequence=1                                   n again, so that no statement passes for another
//   old_key=<hex>                                the key being replaced (DER, as the tail carries it)
//   new_key=<hex>                                the key that replaces it
//   signed_at=2025-01-01T00:00:00Z
//   old_key_signature=<hex>                      both over every byte above (signed_text.h): the
//   new_key_signature=<hex>                      old key hands over, the new key accepts
//
// A client walks the statements from the one after the last it took, and for each:
//  - old key = its trusted key: it trusts the new key from then on (the step it records);
//  - new key = its trusted key: a wrapper built after that rotation, which carries the new key
//    already; signed by its own key, so it may record that it is past this statement;
//  - neither: not its chain (yet); passed over without being recorded, since anyone can sign a
//    statement between two keys of their own.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "trust/signed_text.h"
#include "trust/trust_key.h"

constexpr char kRotationKind[] = "tessarin-key-rotation";
// A client reads at most this many statements in one run, so that a server cannot keep it busy
// for ever with statements between keys of its own.
constexpr int kMaxRotationsPerRun = 64;

struct RotationStatement {
  int64_t sequence = 0;
  std::string old_key;  // hex
  std::string new_key;  // hex
  int64_t signed_at = 0;
};

std::string RotationFileName(int64_t sequence);

// The signed part of a statement; false with the reason when a field is unusable.
[[nodiscard]] bool RotationBody(const RotationStatement& statement, std::string* body,
                                std::string* error);

// The statement as read from the server, once both of its signatures verify with the keys it
// names and its sequence is the one asked for.
struct VerifiedRotation {
  RotationStatement statement;
  TrustKey old_key;
  TrustKey new_key;
};

// Parses a statement (exactly the lines above, the two signatures in that order), checks that it
// is statement number expected_sequence, that its keys are two different RSA public keys, and
// that both signatures verify. False with the reason otherwise.
[[nodiscard]] bool ReadRotationStatement(const std::string& bytes, int64_t expected_sequence,
                                         VerifiedRotation* rotation, std::string* error);

// What a verified statement means to a client that trusts key.
enum class RotationEffect {
  kReplacesTrustedKey,  // old key = trusted key: trust the new key
  kNamesTrustedKey,     // new key = trusted key: nothing to change; the client is past it
  kNotOurs,             // neither key is the trusted one
};
RotationEffect EffectOn(const VerifiedRotation& rotation, const TrustKey& trusted);
