#include "archive/keccak.h"

#include <cstring>
#include <new>

namespace archive_hash {

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline uint64_t Rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// Keccak-f[1600], 24 rounds. The rounds are written out lane by lane (lane (x, y) is ax+5y) so
// that the 25 lanes stay in registers: the straightforward loops with index arithmetic run several
// times slower, and this hash sits on the extraction's critical path next to the LZMA decoder.
// Per round: theta (column parities c, corrections d), rho and pi together (lane (x, y) rotated by
// its offset into position (y, 2x + 3y), as b), then chi and iota back into a.
void Permute(uint64_t a[25]) {
  uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5], a6 = a[6], a7 = a[7],
           a8 = a[8], a9 = a[9], a10 = a[10], a11 = a[11], a12 = a[12], a13 = a[13], a14 = a[14],
           a15 = a[15], a16 = a[16], a17 = a[17], a18 = a[18], a19 = a[19], a20 = a[20],
           a21 = a[21], a22 = a[22], a23 = a[23], a24 = a[24];
  for (int round = 0; round < 24; ++round) {
    const uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
    const uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
    const uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
    const uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
    const uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
    const uint64_t d0 = c4 ^ Rotl(c1, 1);
    const uint64_t d1 = c0 ^ Rotl(c2, 1);
    const uint64_t d2 = c1 ^ Rotl(c3, 1);
    const uint64_t d3 = c2 ^ Rotl(c4, 1);
    const uint64_t d4 = c3 ^ Rotl(c0, 1);
    const uint64_t b0 = a0 ^ d0;
    const uint64_t b16 = Rotl(a5 ^ d0, 36);
    const uint64_t b7 = Rotl(a10 ^ d0, 3);
    const uint64_t b23 = Rotl(a15 ^ d0, 41);
    const uint64_t b14 = Rotl(a20 ^ d0, 18);
    const uint64_t b10 = Rotl(a1 ^ d1, 1);
    const uint64_t b1 = Rotl(a6 ^ d1, 44);
    const uint64_t b17 = Rotl(a11 ^ d1, 10);
    const uint64_t b8 = Rotl(a16 ^ d1, 45);
    const uint64_t b24 = Rotl(a21 ^ d1, 2);
    const uint64_t b20 = Rotl(a2 ^ d2, 62);
    const uint64_t b11 = Rotl(a7 ^ d2, 6);
    const uint64_t b2 = Rotl(a12 ^ d2, 43);
    const uint64_t b18 = Rotl(a17 ^ d2, 15);
    const uint64_t b9 = Rotl(a22 ^ d2, 61);
    const uint64_t b5 = Rotl(a3 ^ d3, 28);
    const uint64_t b21 = Rotl(a8 ^ d3, 55);
    const uint64_t b12 = Rotl(a13 ^ d3, 25);
    const uint64_t b3 = Rotl(a18 ^ d3, 21);
    const uint64_t b19 = Rotl(a23 ^ d3, 56);
    const uint64_t b15 = Rotl(a4 ^ d4, 27);
    const uint64_t b6 = Rotl(a9 ^ d4, 20);
    const uint64_t b22 = Rotl(a14 ^ d4, 39);
    const uint64_t b13 = Rotl(a19 ^ d4, 8);
    const uint64_t b4 = Rotl(a24 ^ d4, 14);
    a0 = b0 ^ (~b1 & b2);
    a1 = b1 ^ (~b2 & b3);
    a2 = b2 ^ (~b3 & b4);
    a3 = b3 ^ (~b4 & b0);
    a4 = b4 ^ (~b0 & b1);
    a5 = b5 ^ (~b6 & b7);
    a6 = b6 ^ (~b7 & b8);
    a7 = b7 ^ (~b8 & b9);
    a8 = b8 ^ (~b9 & b5);
    a9 = b9 ^ (~b5 & b6);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    a0 ^= kRoundConstants[round];
  }
  a[0] = a0;
  a[1] = a1;
  a[2] = a2;
  a[3] = a3;
  a[4] = a4;
  a[5] = a5;
  a[6] = a6;
  a[7] = a7;
  a[8] = a8;
  a[9] = a9;
  a[10] = a10;
  a[11] = a11;
  a[12] = a12;
  a[13] = a13;
  a[14] = a14;
  a[15] = a15;
  a[16] = a16;
  a[17] = a17;
  a[18] = a18;
  a[19] = a19;
  a[20] = a20;
  a[21] = a21;
  a[22] = a22;
  a[23] = a23;
  a[24] = a24;
}

inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Bytes are XORed into the lanes in little-endian order, byte k of the block into lane k / 8.
inline void XorByte(uint64_t lanes[25], int position, uint8_t byte) {
  lanes[position / 8] ^= static_cast<uint64_t>(byte) << (8 * (position % 8));
}

KeccakState* StateIn(hash_state* md) {
  static_assert(sizeof(KeccakState) <= sizeof(hash_state), "KeccakState must fit a hash_state");
  return std::launder(reinterpret_cast<KeccakState*>(md));
}

}  // namespace

int KeccakInit(KeccakState* state) {
  memset(state->lanes, 0, sizeof state->lanes);
  state->bit_count = 0;
  return 0;
}

int KeccakAbsorb(KeccakState* state, const uint8_t* bytes, unsigned long count) {
  if (state->bit_count < 0 || state->bit_count % 8 != 0) return -1;
  int position = state->bit_count / 8;
  // Finish a partly filled block byte by byte, then take whole blocks a lane at a time.
  while (count > 0 && position != 0) {
    XorByte(state->lanes, position++, *bytes++);
    --count;
    if (position == kKeccakRateBytes) {
      Permute(state->lanes);
      position = 0;
    }
  }
  while (count >= static_cast<unsigned long>(kKeccakRateBytes)) {
    for (int i = 0; i < kKeccakRateBytes / 8; ++i)
      state->lanes[i] ^= LoadLittleEndian64(bytes + 8 * i);
    Permute(state->lanes);
    bytes += kKeccakRateBytes;
    count -= kKeccakRateBytes;
  }
  while (count > 0) {
    XorByte(state->lanes, position++, *bytes++);
    --count;
  }
  state->bit_count = position * 8;
  return 0;
}

int KeccakFinish(KeccakState* state, uint8_t digest[kKeccak256Bytes]) {
  if (state->bit_count < 0 || state->bit_count % 8 != 0) return -1;
  // The submission's padding: a 1 bit right after the message, zeros, a 1 bit at the very end of
  // the block (both land in one byte, 0x81, when only one byte of the block is left).
  XorByte(state->lanes, state->bit_count / 8, 0x01);
  XorByte(state->lanes, kKeccakRateBytes - 1, 0x80);
  Permute(state->lanes);
  for (int i = 0; i < kKeccak256Bytes; ++i) {
    digest[i] = static_cast<uint8_t>(state->lanes[i / 8] >> (8 * (i % 8)));
  }
  state->bit_count = -1;
  return 0;
}

int sha3_256_init(hash_state* md) {
  KeccakState* state = new (md) KeccakState;
  return KeccakInit(state);
}

int sha3_256_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
  return KeccakAbsorb(StateIn(md), in, inlen);
}

int sha3_256_done(hash_state* md, unsigned char* out) { return KeccakFinish(StateIn(md), out); }

const ltc_hash_descriptor sha3_256_desc = {
    "sha3_256",
    21,
    kKeccak256Bytes,
    64,  // the block size on record; the sponge itself absorbs 136-byte blocks
    {1, 3, 14, 3, 2, 53},
    6,
    &sha3_256_init,
    &sha3_256_process,
    &sha3_256_done,
    nullptr,
    nullptr,
};

}  // namespace archive_hash
