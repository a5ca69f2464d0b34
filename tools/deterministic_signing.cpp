/*
 * Makes RSA-PSS signatures that repeat for the same key and digest. SignDigestDeterministic
 * derives the salt, leaves it in thread-local variables and calls LibTomCrypt with a registered
 * random source that serves those bytes first. The library calls that source back on the same
 * thread, so signatures made on different threads do not mix their salts. Register must have
 * succeeded before DeriveSalt, which uses the hash index it stores.
 */
#include "deterministic_signing.h"

#include <cstring>
#include <mutex>

#include "archive/archive_hash.h"

namespace {

// The salt for the signature being made on this thread; LibTomCrypt asks the "random source" for
// it first. Whatever is asked for beyond it (RSA blinding) comes from the system's random source.
thread_local const uint8_t* pending_salt = nullptr;
// Bytes still unread at pending_salt. At 0 the pointer is not read, so it may be null between
// signatures.
thread_local unsigned long pending_salt_left = 0;

// The source keeps its state in the thread-local variables, not in prng_state, so starting,
// seeding and finishing have nothing to do.
int SaltStart(prng_state*) { return CRYPT_OK; }
int SaltAddEntropy(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int SaltReady(prng_state*) { return CRYPT_OK; }
// Serves salt first and fills the rest from the system: with 64 bytes pending, a request for 100
// gets 64 of salt and 36 random ones.
unsigned long SaltRead(unsigned char* out, unsigned long length, prng_state* state) {
  unsigned long from_salt = length < pending_salt_left ? length : pending_salt_left;
  if (from_salt > 0) {
    memcpy(out, pending_salt, from_salt);
    pending_salt += from_salt;
    pending_salt_left -= from_salt;
  }
  if (from_salt == length) return length;
  return from_salt + sprng_desc.read(out + from_salt, length - from_salt, state);
}
int SaltDone(prng_state*) { return CRYPT_OK; }
int SaltExport(unsigned char*, unsigned long* length, prng_state*) {
  *length = 0;
  return CRYPT_OK;
}
int SaltImport(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int SaltTest() { return CRYPT_NOP; }

const ltc_prng_descriptor kDerivedSaltDesc = {
    "tessarin_derived_salt", 0,          SaltStart,  SaltAddEntropy, SaltReady, SaltRead,
    SaltDone,                SaltExport, SaltImport, SaltTest,
};

std::mutex registry_lock;  // guards the one-time registrations below
int salt_prng = -1;        // guarded by registry_lock
int sha512_hash = -1;      // guarded by registry_lock

// Runs before each signature. The indexes are stored only after all three registrations worked, so
// a failed attempt is tried again by the next call, while a successful one is not repeated.
bool Register(std::string* error) {
  std::lock_guard<std::mutex> held(registry_lock);
  // LibTomCrypt does its big-number arithmetic through this table, so it must be set before any
  // RSA call.
  ltc_mp = ltm_desc;
  if (salt_prng < 0) {
    if (register_prng(&kDerivedSaltDesc) < 0 || register_prng(&sprng_desc) < 0 ||
        register_hash(&sha512_desc) < 0) {
      *error = "cannot register the salt source";
      return false;
    }
    salt_prng = find_prng(kDerivedSaltDesc.name);
    sha512_hash = find_hash("sha512");
  }
  return salt_prng >= 0 && sha512_hash >= 0;
}

// HMAC-SHA-512 keyed with a hash of the private key, over the digest and a block counter.
bool DeriveSalt(const SigningKey& key, const uint8_t* digest, size_t count, size_t salt_length,
                std::vector<uint8_t>* salt, std::string* error) {
  std::vector<uint8_t> der(16384);
  unsigned long der_length = der.size();
  if (rsa_export(der.data(), &der_length, PK_PRIVATE, const_cast<rsa_key*>(key.get())) !=
      CRYPT_OK) {
    *error = "cannot read the private key";
    return false;
  }
  uint8_t secret[64];
  unsigned long secret_length = sizeof secret;
  int rc = hash_memory(sha512_hash, der.data(), der_length, secret, &secret_length);
  // Wiped before rc is looked at, so the exported key does not stay in freed memory whether or not
  // the hashing worked.
  zeromem(der.data(), der.size());
  if (rc != CRYPT_OK) {
    *error = "cannot hash the private key";
    return false;
  }
  salt->clear();
  // Each round gives 64 bytes: a 64-byte salt takes one block, a 100-byte salt takes two, cut from
  // 128 bytes by the resize below, and a length of 0 takes none.
  for (uint32_t block = 0; salt->size() < salt_length; ++block) {
    std::vector<uint8_t> message(digest, digest + count);
    // The counter is appended as four bytes, high byte first, so block 1 adds 00 00 00 01. Without
    // it every block would be the same.
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(uint8_t(block >> shift));
    uint8_t mac[64];
    unsigned long mac_length = sizeof mac;
    if (hmac_memory(sha512_hash, secret, secret_length, message.data(), message.size(), mac,
                    &mac_length) != CRYPT_OK) {
      zeromem(secret, sizeof secret);
      *error = "cannot derive the signature salt";
      return false;
    }
    salt->insert(salt->end(), mac, mac + mac_length);
  }
  zeromem(secret, sizeof secret);
  salt->resize(salt_length);
  return true;
}

}  // namespace

bool SignDigestDeterministic(const SigningKey& key, const uint8_t* digest, size_t count,
                             std::vector<uint8_t>* signature, std::string* error,
                             const SignOptions& options) {
  if (!key.is_private()) {
    *error = "signing needs a private key";
    return false;
  }
  if (options.salt_length < 0 || !Register(error)) {
    if (error->empty()) *error = "bad salt length";
    return false;
  }
  // A negative index selects the archive's mixed hash; any other is taken as an index already
  // registered with LibTomCrypt.
  int hash = options.hash_index >= 0 ? options.hash_index : archive_hash::RegisterArchiveHashes();
  if (hash < 0) {
    *error = "cannot register the mixed hash";
    return false;
  }
  std::vector<uint8_t> salt;
  if (!DeriveSalt(key, digest, count, static_cast<size_t>(options.salt_length), &salt, error)) {
    return false;
  }
  std::vector<uint8_t> out(kSigningKeyBits / 8 + 64);
  unsigned long length = out.size();
  // Set right before the signing call, since the next read from the source on this thread uses
  // these bytes up. The vector must outlive that call because only a pointer is kept.
  pending_salt = salt.data();
  pending_salt_left = salt.size();
  prng_state unused{};
  int rc = rsa_sign_hash_ex(digest, count, out.data(), &length, LTC_PKCS_1_PSS, &unused, salt_prng,
                            hash, static_cast<unsigned long>(options.salt_length),
                            const_cast<rsa_key*>(key.get()));
  // Cleared on success and failure alike, so no later read can follow a pointer into the vector
  // once it is gone.
  pending_salt = nullptr;
  pending_salt_left = 0;
  if (rc != CRYPT_OK) {
    *error = std::string("signing failed: ") + error_to_string(rc);
    return false;
  }
  out.resize(length);
  *signature = std::move(out);
  return true;
}
