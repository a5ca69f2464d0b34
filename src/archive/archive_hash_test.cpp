/*
 * Runs the mixed hash through its start, update and finish calls and compares digests as lowercase
 * hex. One helper feeds a byte vector in pieces of a chosen size, so known answers and different
 * chunkings share the same path. The remaining tests look at the descriptor table, where two SHA-3
 * variants must coexist, and at a state that was already finished.
 */
#include "archive/archive_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/keccak.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// chunk must be above zero or the loop never advances; empty data skips the loop and gives the
// digest of the empty message.
std::string MixedInChunks(const std::vector<uint8_t>& data, size_t chunk) {
  hash_state state;
  EXPECT_TRUE(startArchiveHash(&state));
  for (size_t at = 0; at < data.size(); at += chunk) {
    // The last piece shrinks to what is left: 3150049 bytes in chunks of 1048576 make three full
    // pieces and one of 4321.
    EXPECT_TRUE(updateArchiveHash(&state, data.data() + at, std::min(chunk, data.size() - at)));
  }
  std::optional<ArchiveDigest> digest = finishArchiveHash(&state);
  EXPECT_TRUE(digest.has_value());
  return digest ? Hex(digest->data(), digest->size()) : "";
}

TEST(MixedHash, AbcIsSha256ThenKeccak256) {
  std::vector<uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(MixedInChunks(abc, 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(MixedHash, ChunkingDoesNotChangeTheDigest) {
  // Long enough that every chunk size crosses many 64-byte and 136-byte block boundaries, with a
  // pattern that repeats at neither.
  std::vector<uint8_t> data(3 * 1048576 + 4321);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    // Unsigned wraparound makes the bytes the same on every run. They come from bits 16 to 23
    // because the low byte of this generator repeats every 256 steps.
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  std::string whole = MixedInChunks(data, data.size());
  // Single bytes never reach Keccak's whole-block loop, 136 fits it exactly, and 135 and 137 keep
  // shifting the block position.
  for (size_t chunk : {1, 135, 136, 137, 1048576}) {
    EXPECT_EQ(MixedInChunks(data, chunk), whole) << "chunk " << chunk;
  }
}

TEST(MixedHash, DescriptorsRegisterBesideLibTomCryptsFipsSha3) {
  hash_state state;
  ASSERT_TRUE(startArchiveHash(&state));
  int mixed = find_hash("mixed");
  int ours = find_hash("sha3_256");
  // A missing name gives -1, which must not index hash_descriptor below.
  ASSERT_GE(mixed, 0);
  ASSERT_GE(ours, 0);
  EXPECT_EQ(hash_descriptor[mixed].hashsize, 64u);
  EXPECT_EQ(hash_descriptor[mixed].ID, 20);
  // Registering again finds the same slots.
  ASSERT_TRUE(startArchiveHash(&state));
  EXPECT_EQ(find_hash("mixed"), mixed);

  // LibTomCrypt's own FIPS 202 descriptor stays a different hash.
  ASSERT_GE(register_hash(&sha3_256_desc), 0);
  uint8_t fips[32], keccak[32];
  unsigned long length = sizeof fips;
  ASSERT_EQ(hash_memory(find_hash("sha3-256"), reinterpret_cast<const unsigned char*>("abc"), 3,
                        fips, &length),
            CRYPT_OK);
  // hash_memory reads length as the buffer's size and overwrites it with the digest's, so it is
  // set again for each call.
  length = sizeof keccak;
  ASSERT_EQ(hash_memory(ours, reinterpret_cast<const unsigned char*>("abc"), 3, keccak, &length),
            CRYPT_OK);
  EXPECT_EQ(Hex(fips, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(Hex(keccak, 32), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(MixedHash, FinishedStateGivesNoSecondDigest) {
  hash_state state;
  ASSERT_TRUE(startArchiveHash(&state));
  ASSERT_TRUE(finishArchiveHash(&state).has_value());
  const uint8_t byte = 0;
  EXPECT_FALSE(updateArchiveHash(&state, &byte, 1));
  EXPECT_FALSE(finishArchiveHash(&state).has_value());
}

}  // namespace
