// Keccak-256 exactly as submitted to the SHA-3 competition (message, then the bits 1 0...0 1; no
// FIPS 202 domain bits), and the LibTomCrypt descriptor "sha3_256" that archive signatures use.
// The state is owned by the caller; the functions keep nothing else, so any thread may use them.
// Everything here lives in a namespace: LibTomCrypt exports FIPS 202 names of its own.
#pragma once

#include <tomcrypt.h>

#include <cstdint>

namespace archive_hash {

constexpr int kKeccakRateBytes = 136;  // 1088-bit rate, 512-bit capacity
constexpr int kKeccak256Bytes = 32;    // digest size

struct KeccakState {
  uint64_t lanes[25];  // the 1600-bit state, lane (x, y) at index x + 5y
  // Bits absorbed into the current block (0 to 1087); -1 once the digest was taken, after which
  // the state refuses input.
  int32_t bit_count;
};

// Each returns 0 on success and -1 on failure: absorbing into a finished state (or one holding a
// partial byte), finishing twice.
int KeccakInit(KeccakState* state);
int KeccakAbsorb(KeccakState* state, const uint8_t* bytes, unsigned long count);
int KeccakFinish(KeccakState* state, uint8_t digest[kKeccak256Bytes]);

// LibTomCrypt descriptor functions; the KeccakState sits at the start of the hash_state.
int sha3_256_init(hash_state* md);
int sha3_256_process(hash_state* md, const unsigned char* in, unsigned long inlen);
int sha3_256_done(hash_state* md, unsigned char* out);

// Registered under the name "sha3_256" (ID 21), beside LibTomCrypt's own FIPS "sha3-256".
extern const ltc_hash_descriptor sha3_256_desc;

}  // namespace archive_hash
