/*
 * Checks that signing is repeatable and that the launcher's own verification accepts the result.
 * The fixture's private key signs and its public key verifies, so signer and verifier are tested
 * against each other.
 */
#include "deterministic_signing.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/archive_hash.h"
#include "support/archive_fixtures.h"

namespace {

TEST(DeterministicSigning, SameDigestGivesTheSameSignatureThatTheLauncherAccepts) {
  const SigningKey& key = testsupport::TestSigningKey();
  std::vector<uint8_t> digest(archive_hash::kMixedDigestBytes, 0x5a);
  std::vector<uint8_t> first, second, other;
  std::string error;
  ASSERT_TRUE(SignDigestDeterministic(key, digest.data(), digest.size(), &first, &error)) << error;
  ASSERT_TRUE(SignDigestDeterministic(key, digest.data(), digest.size(), &second, &error)) << error;
  // Equal although RSA blinding draws random bytes, because blinding cancels out of the result and
  // the salt is the only lasting random input to PSS.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(verifyArchiveSignature(first.data(), first.size(), digest.data(),
                                     testsupport::TestPublicKey()));

  // Another digest gets another salt, and the signature does not carry over.
  std::vector<uint8_t> changed = digest;
  // Flips a single bit, 0x5a to 0x5b, the smallest change a digest can have.
  changed[0] ^= 1;
  ASSERT_TRUE(SignDigestDeterministic(key, changed.data(), changed.size(), &other, &error));
  EXPECT_NE(first, other);
  EXPECT_FALSE(verifyArchiveSignature(first.data(), first.size(), changed.data(),
                                      testsupport::TestPublicKey()));

  // Salts longer than one HMAC block are derived as well; the launcher wants exactly 64 bytes.
  std::vector<uint8_t> long_salt;
  // 100 bytes need two HMAC blocks. Signing must succeed, and only the launcher's check refuses
  // the length.
  ASSERT_TRUE(SignDigestDeterministic(key, digest.data(), digest.size(), &long_salt, &error,
                                      SignOptions{100, -1}));
  EXPECT_FALSE(verifyArchiveSignature(long_salt.data(), long_salt.size(), digest.data(),
                                      testsupport::TestPublicKey()));
}

// A default-constructed key holds no private part, so the call must fail with a reason.
TEST(DeterministicSigning, NeedsAPrivateKey) {
  SigningKey empty;
  std::vector<uint8_t> digest(64), signature;
  std::string error;
  EXPECT_FALSE(SignDigestDeterministic(empty, digest.data(), digest.size(), &signature, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
