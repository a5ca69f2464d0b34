/*
 * Builds, parses and verifies the key=value text that signed files share. A writer starts with
 * SignedTextHeader, adds lines with AppendSignedTextLine and signs the SignedTextDigest of the
 * result; a reader calls ParseSignedText, which cuts out the signed bytes, and passes that body to
 * VerifySignedText. Parsing alone proves nothing: signatures are only decoded there, and the
 * caller decides which names and keys it demands. Writer and parser share ValidKey and ValidValue,
 * so a change to either affects both directions.
 */
#include "trust/signed_text.h"

#include <tomcrypt.h>

#include "archive/archive_hash.h"

namespace {

constexpr char kSignatureKey[] = "signature";
constexpr char kSignatureSuffix[] = "_signature";

// A bare "_signature" counts as an ordinary field: the name must be longer than the 10 characters
// of the suffix, as "old_key_signature" with 17 is.
bool IsSignatureKey(const std::string& key) {
  const size_t suffix = sizeof kSignatureSuffix - 1;
  return key == kSignatureKey ||
         (key.size() > suffix && key.compare(key.size() - suffix, suffix, kSignatureSuffix) == 0);
}

bool ValidKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool ValidValue(const std::string& value) {
  // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and be refused
  // as control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

const std::string* SignedText::Field(const std::string& key) const {
  for (const auto& field : fields) {
    if (field.first == key) return &field.second;
  }
  return nullptr;
}

const std::vector<uint8_t>* SignedText::Signature(const std::string& key) const {
  for (const auto& signature : signatures) {
    if (signature.first == key) return &signature.second;
  }
  return nullptr;
}

bool ParseSignedText(const std::string& bytes, const std::string& kind, SignedText* text,
                     std::string* error) {
  *text = SignedText();
  if (bytes.size() > kMaxSignedTextBytes) {
    *error = "larger than " + std::to_string(kMaxSignedTextBytes) + " bytes";
    return false;
  }
  const std::string header = SignedTextHeader(kind);
  if (bytes.compare(0, header.size(), header) != 0) {
    *error = "does not begin with the line \"" + header.substr(0, header.size() - 1) + "\"";
    return false;
  }
  size_t at = header.size();
  size_t body_end = std::string::npos;
  int line_number = 1;
  while (at < bytes.size()) {
    ++line_number;
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      *error = "line " + std::to_string(line_number) + " does not end (a cut file?)";
      return false;
    }
    const std::string line = bytes.substr(at, end - at);
    // The split is at the first "=", so a value may hold more of them. Without one, substr(0,
    // npos) takes the whole line as the key and the check below refuses it.
    const size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (equals == std::string::npos || !ValidKey(key) || !ValidValue(value)) {
      *error = "line " + std::to_string(line_number) + " is not a key=value line of printable text";
      return false;
    }
    if (text->Field(key) != nullptr || text->Signature(key) != nullptr) {
      *error = "\"" + key + "\" is given twice";
      return false;
    }
    if (IsSignatureKey(key)) {
      std::vector<uint8_t> signature;
      // DecodeHex takes empty text as zero bytes, so an empty signature needs its own test.
      if (!DecodeHex(value, &signature) || signature.empty()) {
        *error = "\"" + key + "\" is not a signature in hex";
        return false;
      }
      // The first signature line fixes the end of the body, and later ones leave it alone. With a
      // 4-byte header and one 4-byte field line, the signature starts at offset 8 and the body is
      // bytes 0 to 7.
      if (body_end == std::string::npos) body_end = at;
      text->signatures.emplace_back(key, std::move(signature));
    } else if (body_end != std::string::npos) {
      *error = "\"" + key + "\" follows a signature, which covers only what comes before it";
      return false;
    } else {
      text->fields.emplace_back(key, value);
    }
    at = end + 1;
  }
  if (body_end == std::string::npos) {
    *error = "not signed";
    return false;
  }
  text->body = bytes.substr(0, body_end);
  return true;
}

std::string SignedTextHeader(const std::string& kind) {
  return kind + "=" + kSignedTextFormat + "\n";
}

bool AppendSignedTextLine(std::string* text, const std::string& key, const std::string& value) {
  if (!ValidKey(key) || !ValidValue(value)) return false;
  text->append(key).append("=").append(value).append("\n");
  return true;
}

std::vector<uint8_t> SignedTextDigest(const std::string& body) {
  hash_state state;
  std::vector<uint8_t> digest;
  // Failure gives an empty digest, which VerifySignedText recognises by its length.
  if (!startArchiveHash(&state)) return digest;
  updateArchiveHash(&state, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (std::optional<ArchiveDigest> done = finishArchiveHash(&state)) {
    digest.assign(done->begin(), done->end());
  }
  return digest;
}

bool VerifySignedText(const std::string& body, const std::vector<uint8_t>& signature,
                      const TrustKey& key) {
  // A body holding a NUL could be an archive's signed bytes; the parser never gives one.
  if (!key.valid() || signature.empty() || body.find('\0') != std::string::npos) return false;
  const int index = archive_hash::RegisterArchiveHashes();
  const std::vector<uint8_t> digest = SignedTextDigest(body);
  if (index < 0 || digest.size() != archive_hash::kMixedDigestBytes) return false;
  int status = 0;
  // Called directly rather than through verifyArchiveSignature, whose complaint about a
  // signature of the wrong length goes to standard output: here that is only a refused file.
  const int rc = rsa_verify_hash_ex(signature.data(), signature.size(), digest.data(),
                                    digest.size(), LTC_PKCS_1_PSS, index,
                                    archive_hash::kSignatureSaltBytes, &status, key.get());
  // CRYPT_OK says only that the check ran; status tells whether the signature matched, so both are
  // needed.
  return rc == CRYPT_OK && status == 1;
}

bool ParseDecimalField(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  // Eighteen digits reach at most 999999999999999999, below the int64_t limit of about 9.2e18, so
  // the loop cannot overflow. A sign or a space is refused as a non-digit.
  if (text.empty() || text.size() > 18) return false;
  int64_t parsed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + (c - '0');
  }
  if (parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}
