/*
 * Makes, stores, loads and uses RSA signing keys through LibTomCrypt. Generating and loading build
 * a local rsa_key and hand it to AdoptKey only after every check has passed, so a failed call
 * leaves the caller's SigningKey as it was. Generation and signing draw on the system random
 * source, which is registered once for the process under a mutex. Failures come back as false with
 * a message in *error.
 */
#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "archive/archive_hash.h"
#include "support/errno_text.h"

namespace {

// A private key file is a few kilobytes; anything far larger is not one of ours.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

std::mutex prng_lock;  // guards the one-time registration of the random source
int prng_index = -1;   // guarded by prng_lock

// LibTomCrypt's system random source (/dev/urandom); the math provider is set on the way.
int SystemPrng(std::string* error) {
  std::lock_guard<std::mutex> held(prng_lock);
  // LibTomCrypt does its big-number arithmetic through this descriptor, so it has to be set before
  // any RSA call. The import functions, which need no random source, set it themselves.
  ltc_mp = ltm_desc;
  // Registered on first use only; later calls return the remembered index.
  if (prng_index < 0) {
    if (register_prng(&sprng_desc) < 0) {
      *error = "cannot register the system random source";
      return -1;
    }
    prng_index = find_prng("sprng");
  }
  return prng_index;
}

std::string CryptError(const char* what, int rc) {
  return std::string(what) + ": " + error_to_string(rc);
}

}  // namespace

SigningKey::~SigningKey() {
  // Only an adopted key owns big numbers; key_ is otherwise just zeroed and there is nothing to
  // free.
  if (valid_) rsa_free(&key_);
}

// Takes over key's big numbers by copying the struct, which copies pointers and not the numbers.
// The caller must not call rsa_free on its own copy afterwards. A key held before is freed first,
// and the constant true lets callers end with this call.
bool AdoptKey(SigningKey* holder, const rsa_key& key) {
  if (holder->valid_) rsa_free(&holder->key_);
  holder->key_ = key;
  holder->valid_ = true;
  return true;
}

std::string HexUpper(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // High half first: the byte 0xAB gives 10 and then 11, hence "AB".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

bool GenerateSigningKey(SigningKey* key, std::string* error) {
  int prng = SystemPrng(error);
  if (prng < 0) return false;
  rsa_key fresh;
  // The size is in bytes, 4096 / 8 = 512. The PRNG state is null because the system source keeps
  // none.
  int rc = rsa_make_key(nullptr, prng, kSigningKeyBits / 8, kSigningKeyExponent, &fresh);
  if (rc != CRYPT_OK) {
    *error = CryptError("RSA key generation failed", rc);
    return false;
  }
  return AdoptKey(key, fresh);
}

bool ExportPublicKeyDer(const SigningKey& key, std::vector<uint8_t>* der, std::string* error) {
  if (!key.valid()) {
    *error = "no key";
    return false;
  }
  std::vector<uint8_t> out(4096);
  // Holds the buffer's capacity going in and the number of bytes written coming out, which the
  // resize below relies on.
  unsigned long length = out.size();
  // PK_STD asks for the SubjectPublicKeyInfo wrapping; without it the export would be a bare
  // RSAPublicKey. The cast is there because LibTomCrypt takes a non-const key.
  int rc = rsa_export(out.data(), &length, PK_PUBLIC | PK_STD, const_cast<rsa_key*>(key.get()));
  if (rc != CRYPT_OK) {
    *error = CryptError("cannot export the public key", rc);
    return false;
  }
  out.resize(length);
  *der = std::move(out);
  return true;
}

bool ExportPublicKeyHex(const SigningKey& key, std::string* hex, std::string* error) {
  std::vector<uint8_t> der;
  if (!ExportPublicKeyDer(key, &der, error)) return false;
  *hex = HexUpper(der.data(), der.size());
  return true;
}

bool ImportPublicKeyDer(const std::vector<uint8_t>& der, SigningKey* key, std::string* error) {
  ltc_mp = ltm_desc;
  rsa_key imported;
  int rc = rsa_import(der.data(), der.size(), &imported);
  if (rc != CRYPT_OK) {
    *error = CryptError("cannot import the public key", rc);
    return false;
  }
  return AdoptKey(key, imported);
}

bool SavePrivateKey(const SigningKey& key, const std::string& path, std::string* error) {
  if (!key.is_private()) {
    *error = "not a private key";
    return false;
  }
  std::vector<uint8_t> der(16384);
  unsigned long length = der.size();
  int rc = rsa_export(der.data(), &length, PK_PRIVATE, const_cast<rsa_key*>(key.get()));
  if (rc != CRYPT_OK) {
    *error = CryptError("cannot export the private key", rc);
    return false;
  }
  // O_EXCL makes the open fail when anything exists at the path. The mode is given at creation, so
  // the file is never readable by others, not even before the fchmod.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Errno("cannot create " + path);
    return false;
  }
  // The umask can only take bits away, but say 0600 explicitly all the same.
  bool ok = fchmod(fd, 0600) == 0;
  // write may take fewer bytes than asked, so each round goes on from done. An interrupted call is
  // repeated; a result of zero counts as a failure, or the loop might never end.
  for (unsigned long done = 0; ok && done < length;) {
    ssize_t n = write(fd, der.data() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<unsigned long>(n);
  }
  if (ok) ok = fsync(fd) == 0;
  // The message is built before close and unlink, which may change errno.
  if (!ok) *error = Errno("cannot write " + path);
  // close can report a write error that came late. An earlier error keeps its own message.
  if (close(fd) != 0 && ok) {
    ok = false;
    *error = Errno("cannot write " + path);
  }
  // A partial file left behind would make the next attempt fail on O_EXCL. It is certainly the
  // file created above, since an existing one would have stopped the open.
  if (!ok) unlink(path.c_str());
  memset(der.data(), 0, der.size());
  return ok;
}

bool LoadPrivateKey(const std::string& path, SigningKey* key, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Errno("cannot open " + path);
    return false;
  }
  // One byte over the limit, so that an oversized file shows itself: 65537 bytes read means too
  // large, 65536 is still accepted.
  std::vector<uint8_t> der(kMaxKeyFileBytes + 1);
  size_t length = 0;
  for (;;) {
    ssize_t n = read(fd, der.data() + length, der.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Errno("cannot read " + path);
      close(fd);
      return false;
    }
    // Stops at the end of the file or once the buffer is full; a further read with no room left
    // would return 0 and look like the end.
    if (n == 0 || length + static_cast<size_t>(n) == der.size()) {
      length += static_cast<size_t>(n);
      break;
    }
    length += static_cast<size_t>(n);
  }
  close(fd);
  if (length > kMaxKeyFileBytes) {
    *error = path + " is too large to be a private key";
    return false;
  }
  ltc_mp = ltm_desc;
  rsa_key loaded;
  int rc = rsa_import(der.data(), length, &loaded);
  memset(der.data(), 0, der.size());
  if (rc != CRYPT_OK) {
    *error = CryptError(("cannot read a private key from " + path).c_str(), rc);
    return false;
  }
  // rsa_import accepts public keys as well, so the type has to be checked. The key is not adopted
  // yet and must be freed here.
  if (loaded.type != PK_PRIVATE) {
    rsa_free(&loaded);
    *error = path + " holds a public key, not a private one";
    return false;
  }
  return AdoptKey(key, loaded);
}

bool SignDigest(const SigningKey& key, const uint8_t* digest, size_t count,
                std::vector<uint8_t>* signature, std::string* error, const SignOptions& options) {
  if (!key.is_private()) {
    *error = "signing needs a private key";
    return false;
  }
  int prng = SystemPrng(error);
  if (prng < 0) return false;
  // A negative index selects the mixed hash, which is registered here if need be; a caller's own
  // index is used as it is.
  int hash = options.hash_index >= 0 ? options.hash_index : archive_hash::RegisterArchiveHashes();
  if (hash < 0) {
    *error = "cannot register the mixed hash";
    return false;
  }
  // The signature is as long as the modulus, 512 bytes; the rest is spare room that the resize
  // cuts off.
  std::vector<uint8_t> out(kSigningKeyBits / 8 + 64);
  unsigned long length = out.size();
  int rc = rsa_sign_hash_ex(digest, count, out.data(), &length, LTC_PKCS_1_PSS, nullptr, prng, hash,
                            static_cast<unsigned long>(options.salt_length),
                            const_cast<rsa_key*>(key.get()));
  if (rc != CRYPT_OK) {
    *error = CryptError("signing failed", rc);
    return false;
  }
  out.resize(length);
  *signature = std::move(out);
  return true;
}
