/*
 * Turns the hex or DER form of an RSA public key into a TrustKey, and converts bytes to and from
 * hex. FromHex decodes and hands over to FromDer, which imports the key and keeps its DER bytes
 * beside it. hex and Fingerprint work from those kept bytes, not from the imported key.
 */
#include "trust/trust_key.h"

#include "archive/archive_hash.h"
#include "support/hex_digit.h"

namespace {

std::string EncodeHex(const uint8_t* bytes, size_t count, const char* digits) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // High half first: 0x5a gives digits[5], then digits[10].
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

// Odd-length text leaves *bytes untouched, while a bad digit leaves the pairs decoded so far, so
// the result counts only after true. "1d" becomes 1 << 4 | 13 = 29.
bool DecodeHex(const std::string& hex, std::vector<uint8_t>* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigitValue(hex[i]);
    int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

std::string EncodeHexUpper(const uint8_t* bytes, size_t count) {
  return EncodeHex(bytes, count, "0123456789ABCDEF");
}

std::string EncodeHexLower(const uint8_t* bytes, size_t count) {
  return EncodeHex(bytes, count, "0123456789abcdef");
}

void TrustKey::Free::operator()(rsa_key* key) const {
  rsa_free(key);
  delete key;
}

bool TrustKey::FromHex(const std::string& hex, TrustKey* key, std::string* error) {
  std::vector<uint8_t> der;
  if (hex.size() > 2 * kMaxTrustKeyDerBytes || !DecodeHex(hex, &der)) {
    *error = "the key is not hex text of at most " + std::to_string(kMaxTrustKeyDerBytes) +
             " bytes";
    return false;
  }
  return FromDer(der, key, error);
}

bool TrustKey::FromDer(const std::vector<uint8_t>& der, TrustKey* key, std::string* error) {
  // LibTomCrypt aborts on an empty input instead of failing the import.
  if (der.empty() || der.size() > kMaxTrustKeyDerBytes) {
    *error = "no RSA public key (" + std::to_string(der.size()) + " bytes)";
    return false;
  }
  // LibTomCrypt does its RSA arithmetic through this global descriptor, so it must be set before
  // the import.
  ltc_mp = ltm_desc;
  // A plain unique_ptr holds the struct until the import succeeds, so a failed import deletes it
  // without rsa_free; afterwards key_ owns it.
  auto imported = std::make_unique<rsa_key>();
  if (rsa_import(der.data(), der.size(), imported.get()) != CRYPT_OK) {
    *error = "no RSA public key in those bytes";
    return false;
  }
  key->key_.reset(imported.release());
  if (key->key_->type != PK_PUBLIC) {
    // A private key's DER is no key to trust by: it would also hand out the signing half.
    key->key_.reset();
    *error = "a private key where a public key belongs";
    return false;
  }
  key->der_ = der;
  return true;
}

std::string TrustKey::hex() const { return EncodeHexUpper(der_.data(), der_.size()); }

std::string TrustKey::Fingerprint() const {
  if (archive_hash::RegisterArchiveHashes() < 0) return "?";
  uint8_t digest[32];
  unsigned long length = sizeof digest;
  if (hash_memory(find_hash("sha256"), der_.data(), der_.size(), digest, &length) != CRYPT_OK) {
    return "?";
  }
  // Only the first 8 of the 32 digest bytes are shown, as 16 hex digits.
  return EncodeHexLower(digest, 8);
}
