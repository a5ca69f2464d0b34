/*
 * Writes the signed part of a key rotation statement and reads whole statements back, accepting
 * one only when both keys it names have signed it. RotationBody builds the bytes with the
 * signed-text helpers; ReadRotationStatement parses, checks the number, imports the two keys and
 * only then verifies the signatures with them. EffectOn checks no signature itself, so it needs a
 * statement that ReadRotationStatement has accepted.
 */
#include "trust/key_rotation.h"

#include "trust/utc_time.h"

namespace {

constexpr char kOldSignature[] = "old_key_signature";
constexpr char kNewSignature[] = "new_key_signature";
constexpr int64_t kMaxSequence = 1000000000;

}  // namespace

std::string RotationFileName(int64_t sequence) {
  return "Tessarin-key-rotation-" + std::to_string(sequence) + ".txt";
}

// Starts *body with the header line and appends the fields in a fixed order. When a line is
// refused, *body already holds the earlier ones, so it is usable only after true.
bool RotationBody(const RotationStatement& s, std::string* body, std::string* error) {
  if (s.sequence < 1 || s.sequence > kMaxSequence) {
    *error = "the sequence number " + std::to_string(s.sequence) + " is out of range";
    return false;
  }
  *body = SignedTextHeader(kRotationKind);
  if (!AppendSignedTextLine(body, "sequence", std::to_string(s.sequence)) ||
      !AppendSignedTextLine(body, "old_key", s.old_key) ||
      !AppendSignedTextLine(body, "new_key", s.new_key) ||
      !AppendSignedTextLine(body, "signed_at", FormatUtcTime(s.signed_at))) {
    *error = "a key is not hex text";
    return false;
  }
  return true;
}

bool ReadRotationStatement(const std::string& bytes, int64_t expected_sequence,
                           VerifiedRotation* rotation, std::string* error) {
  SignedText text;
  if (!ParseSignedText(bytes, kRotationKind, &text, error)) return false;
  const std::vector<uint8_t>* old_signature = text.Signature(kOldSignature);
  const std::vector<uint8_t>* new_signature = text.Signature(kNewSignature);
  // Parsing has ruled out repeated names, so a count of two with both names present leaves no room
  // for another signature.
  if (text.signatures.size() != 2 || old_signature == nullptr || new_signature == nullptr) {
    *error = "it must carry the two signatures \"old_key_signature\" and \"new_key_signature\"";
    return false;
  }
  RotationStatement& s = rotation->statement;
  const std::string* sequence = text.Field("sequence");
  const std::string* old_key = text.Field("old_key");
  const std::string* new_key = text.Field("new_key");
  const std::string* signed_at = text.Field("signed_at");
  if (sequence == nullptr || !ParseDecimalField(*sequence, 1, kMaxSequence, &s.sequence) ||
      old_key == nullptr || new_key == nullptr || signed_at == nullptr ||
      !ParseUtcTime(*signed_at, &s.signed_at)) {
    *error = "sequence, old_key, new_key or signed_at is missing or malformed";
    return false;
  }
  // The number inside the signed body must be the one asked for: statement 1 handed out as
  // statement 2 stops here, however good its signatures.
  if (s.sequence != expected_sequence) {
    *error = "it is statement " + std::to_string(s.sequence) + ", served as statement " +
             std::to_string(expected_sequence);
    return false;
  }
  s.old_key = *old_key;
  s.new_key = *new_key;
  std::string key_error;
  if (!TrustKey::FromHex(s.old_key, &rotation->old_key, &key_error)) {
    *error = "old_key: " + key_error;
    return false;
  }
  if (!TrustKey::FromHex(s.new_key, &rotation->new_key, &key_error)) {
    *error = "new_key: " + key_error;
    return false;
  }
  if (rotation->old_key.SameKey(rotation->new_key)) {
    *error = "it replaces a key by itself";
    return false;
  }
  // The signatures prove only that the holders of the named keys agreed; whether either key
  // matters to this client is left to EffectOn.
  if (!VerifySignedText(text.body, *old_signature, rotation->old_key)) {
    *error = "the old key's signature does not verify";
    return false;
  }
  if (!VerifySignedText(text.body, *new_signature, rotation->new_key)) {
    *error = "the new key's signature does not verify";
    return false;
  }
  return true;
}

// The keys of an accepted statement differ, so the order of the two tests does not matter.
RotationEffect EffectOn(const VerifiedRotation& rotation, const TrustKey& trusted) {
  if (rotation.old_key.SameKey(trusted)) return RotationEffect::kReplacesTrustedKey;
  if (rotation.new_key.SameKey(trusted)) return RotationEffect::kNamesTrustedKey;
  return RotationEffect::kNotOurs;
}
