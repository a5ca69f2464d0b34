#include "archive/archive_hash.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "archive/keccak.h"

namespace archive_hash {

namespace {

// LibTomCrypt's SHA-256 keeps its state in the hash_state's sha256 member, at the start of the
// union; the Keccak state follows it in the bytes that member leaves unused.
constexpr size_t kKeccakOffset = (sizeof(struct sha256_state) + alignof(KeccakState) - 1) /
                                 alignof(KeccakState) * alignof(KeccakState);
static_assert(kKeccakOffset + sizeof(KeccakState) <= sizeof(hash_state),
              "the mixed state must fit a LibTomCrypt hash_state");

KeccakState* KeccakPart(hash_state* md) {
  return std::launder(
      reinterpret_cast<KeccakState*>(reinterpret_cast<unsigned char*>(md) + kKeccakOffset));
}

// Guards LibTomCrypt's descriptor table while we register into it, and the index found.
std::mutex registration_lock;
int mixed_index = -1;  // guarded by registration_lock

}  // namespace

int mixed_init(hash_state* md) {
  int rc = sha256_init(md);
  if (rc != CRYPT_OK) return rc;
  KeccakState* keccak = new (reinterpret_cast<unsigned char*>(md) + kKeccakOffset) KeccakState;
  return KeccakInit(keccak);
}

int mixed_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
  // Both halves always see the bytes, so that neither falls behind the other.
  int sha = sha256_process(md, in, inlen);
  int keccak = KeccakAbsorb(KeccakPart(md), in, inlen);
  return sha != CRYPT_OK ? sha : keccak;
}

int mixed_done(hash_state* md, unsigned char* out) {
  int sha = sha256_done(md, out);
  int keccak = KeccakFinish(KeccakPart(md), out + 32);
  return sha != CRYPT_OK ? sha : keccak;
}

const ltc_hash_descriptor mixed_desc = {
    "mixed",        20,          kMixedDigestBytes, 64,      {1, 3, 14, 3, 2, 52}, 6, &mixed_init,
    &mixed_process, &mixed_done, nullptr,           nullptr,
};

int RegisterArchiveHashes() {
  std::lock_guard<std::mutex> held(registration_lock);
  if (mixed_index >= 0) return mixed_index;
  // Registering a descriptor that is already present finds it again.
  if (register_hash(&mixed_desc) < 0 || register_hash(&sha256_desc) < 0 ||
      register_hash(&sha3_256_desc) < 0) {
    printf("WARNING: Error registering mixed hash");
    fflush(stdout);
    return -1;
  }
  mixed_index = find_hash("mixed");
  return mixed_index;
}

}  // namespace archive_hash

bool startArchiveHash(hash_state* state) {
  int index = archive_hash::RegisterArchiveHashes();
  if (index < 0) return false;
  return hash_descriptor[index].init(state) == CRYPT_OK;
}

bool updateArchiveHash(hash_state* state, const uint8_t* bytes, unsigned long count) {
  return archive_hash::mixed_process(state, bytes, count) == CRYPT_OK;
}

std::optional<ArchiveDigest> finishArchiveHash(hash_state* state) {
  ArchiveDigest digest;
  if (archive_hash::mixed_done(state, digest.data()) != CRYPT_OK) return std::nullopt;
  return digest;
}

bool verifyArchiveSignature(const uint8_t* signature, unsigned long count, const uint8_t* digest,
                            rsa_key* key) {
  int index = archive_hash::RegisterArchiveHashes();
  int status = -1;
  int rc = key == nullptr || index < 0
               ? CRYPT_INVALID_ARG
               : rsa_verify_hash_ex(signature, count, digest, archive_hash::kMixedDigestBytes,
                                    LTC_PKCS_1_PSS, index, archive_hash::kSignatureSaltBytes,
                                    &status, key);
  if (rc != CRYPT_OK) {
    printf("ERROR - signature verification failed.\n");
    fflush(stdout);
    return false;
  }
  return status == 1;
}
