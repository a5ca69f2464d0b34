/*
 * Pins Keccak-256 to known answers, then checks that the descriptor's function pointers give the
 * same digest and that a finished state stays finished. The direct path runs init, absorb and
 * finish on a KeccakState; the descriptor path does the same inside a hash_state.
 */
#include "archive/keccak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archive_hash {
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

std::string Keccak256(const std::string& message) {
  KeccakState state;
  uint8_t digest[kKeccak256Bytes];
  EXPECT_EQ(KeccakInit(&state), 0);
  EXPECT_EQ(KeccakAbsorb(&state, reinterpret_cast<const uint8_t*>(message.data()), message.size()),
            0);
  EXPECT_EQ(KeccakFinish(&state, digest), 0);
  return Hex(digest, sizeof digest);
}

TEST(Keccak256, KnownAnswersUseTheSubmissionPadding) {
  // With no message the padding alone is permuted: 0x01 lands in byte 0 and 0x80 in byte 135.
  EXPECT_EQ(Keccak256(""), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(Keccak256("abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // Lengths around the 136-byte rate: the padding bytes share one byte (0x81) at 135 bytes and
  // spill into a block of their own at 136.
  EXPECT_EQ(Keccak256(std::string(135, 'a')),
            "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446");
  // Absorbing permutes the full block and returns bit_count to 0, so finishing pads an empty block
  // and permutes again.
  EXPECT_EQ(Keccak256(std::string(136, 'a')),
            "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e");
}

TEST(Keccak256, DescriptorDrivesTheSameSponge) {
  hash_state md;
  uint8_t digest[32];
  // init constructs the KeccakState inside md, so it has to run before process and done.
  ASSERT_EQ(sha3_256_desc.init(&md), 0);
  ASSERT_EQ(sha3_256_desc.process(&md, reinterpret_cast<const unsigned char*>("abc"), 3), 0);
  ASSERT_EQ(sha3_256_desc.done(&md, digest), 0);
  EXPECT_EQ(Hex(digest, 32), Keccak256("abc"));
  EXPECT_STREQ(sha3_256_desc.name, "sha3_256");
  EXPECT_EQ(sha3_256_desc.ID, 21);
  EXPECT_EQ(sha3_256_desc.hashsize, 32u);
  EXPECT_EQ(sha3_256_desc.OIDlen, 6u);
}

TEST(Keccak256, FinishedStateRefusesInputAndASecondFinish) {
  KeccakState state;
  uint8_t digest[32];
  KeccakInit(&state);
  ASSERT_EQ(KeccakFinish(&state, digest), 0);
  // Absorb and finish both test for this mark before they touch the lanes or the digest.
  EXPECT_EQ(state.bit_count, -1);
  const uint8_t byte = 1;
  EXPECT_EQ(KeccakAbsorb(&state, &byte, 1), -1);
  EXPECT_EQ(KeccakFinish(&state, digest), -1);
}

}  // namespace
}  // namespace archive_hash
