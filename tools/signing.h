// Keys and signatures for archives, on the packing side: RSA-4096 key generation, the public key in
// the forms the wrapper carries (DER SubjectPublicKeyInfo and its upper-case hex text), the private
// key kept in a file the user names, and RSA-PSS signatures over the mixed digest. No key is built
// into anything. A SigningKey belongs to its creator; any thread may call these functions.
#pragma once

#include <tomcrypt.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int kSigningKeyBits = 4096;
constexpr long kSigningKeyExponent = 65537;
constexpr size_t kPublicKeyDerBytes = 550;  // SubjectPublicKeyInfo of a 4096-bit key, e = 65537

// Owns one LibTomCrypt RSA key (public or private).
class SigningKey {
 public:
  SigningKey() = default;
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  bool valid() const { return valid_; }
  bool is_private() const { return valid_ && key_.type == PK_PRIVATE; }
  rsa_key* get() { return valid_ ? &key_ : nullptr; }
  const rsa_key* get() const { return valid_ ? &key_ : nullptr; }

 private:
  friend bool AdoptKey(SigningKey* holder, const rsa_key& key);
  rsa_key key_{};
  bool valid_ = false;
};

// A fresh RSA-4096 key with exponent 65537 from the system's random source (takes seconds).
[[nodiscard]] bool GenerateSigningKey(SigningKey* key, std::string* error);

// The public half as DER SubjectPublicKeyInfo, and as the hex text of those bytes (upper case, two
// digits per byte) that the wrapper tail carries.
[[nodiscard]] bool ExportPublicKeyDer(const SigningKey& key, std::vector<uint8_t>* der,
                                      std::string* error);
[[nodiscard]] bool ExportPublicKeyHex(const SigningKey& key, std::string* hex, std::string* error);
// Loads a public key from that DER form (for checking signatures on the packing side).
[[nodiscard]] bool ImportPublicKeyDer(const std::vector<uint8_t>& der, SigningKey* key,
                                      std::string* error);

// The private key as PKCS #1 DER in a new file of mode 0600. An existing file is never overwritten
// (a lost signing key cannot be recovered) and a symbolic link at the path is not followed.
[[nodiscard]] bool SavePrivateKey(const SigningKey& key, const std::string& path,
                                  std::string* error);
[[nodiscard]] bool LoadPrivateKey(const std::string& path, SigningKey* key, std::string* error);

struct SignOptions {
  int salt_length = 64;  // what the launcher requires
  int hash_index = -1;   // LibTomCrypt hash for M' and MGF1; -1 means "mixed"
};

// An RSASSA-PSS signature (as long as the modulus) over a digest.
[[nodiscard]] bool SignDigest(const SigningKey& key, const uint8_t* digest, size_t count,
                              std::vector<uint8_t>* signature, std::string* error,
                              const SignOptions& options = {});

// Upper-case hex text of bytes, two digits per byte.
std::string HexUpper(const uint8_t* bytes, size_t count);
