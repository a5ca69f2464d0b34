// A public key that the update server's signed files are checked against: its DER bytes
// (SubjectPublicKeyInfo, as the wrapper tail carries it in hex) with the LibTomCrypt key imported
// from them. A TrustKey owns its key; it is movable, not copyable. Any thread; one key must not be
// used by two threads at once.
#pragma once

#include <tomcrypt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A 4096-bit key is 550 bytes of DER; anything far larger is no key of ours.
constexpr size_t kMaxTrustKeyDerBytes = 4096;

class TrustKey {
 public:
  TrustKey() = default;

  // From hex text (either case, an even number of digits and nothing else). False with the
  // reason when the text is not hex or holds no RSA public key.
  [[nodiscard]] static bool FromHex(const std::string& hex, TrustKey* key, std::string* error);
  [[nodiscard]] static bool FromDer(const std::vector<uint8_t>& der, TrustKey* key,
                                    std::string* error);

  bool valid() const { return key_ != nullptr; }
  const std::vector<uint8_t>& der() const { return der_; }
  // Upper-case hex of the DER bytes, the form the tail and the signed files carry.
  std::string hex() const;
  // The first 16 hex digits of the SHA-256 of the DER bytes: names the key in log lines.
  std::string Fingerprint() const;
  rsa_key* get() const { return key_.get(); }

  // Keys are the same key when their DER bytes are.
  bool SameKey(const TrustKey& other) const { return valid() && der_ == other.der_; }

 private:
  struct Free {
    void operator()(rsa_key* key) const;
  };
  std::vector<uint8_t> der_;
  std::unique_ptr<rsa_key, Free> key_;
};

// Strict hex decoding (pairs of digits of either case, nothing else); false for anything else.
[[nodiscard]] bool DecodeHex(const std::string& hex, std::vector<uint8_t>* bytes);
std::string EncodeHexUpper(const uint8_t* bytes, size_t count);
std::string EncodeHexLower(const uint8_t* bytes, size_t count);
