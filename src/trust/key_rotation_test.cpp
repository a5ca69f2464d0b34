/*
 * Checks that a rotation statement needs valid signatures by both keys it names, and what an
 * accepted one means to clients that trust different keys. Statement supplies good statements,
 * while WithSignatures builds flawed ones by choosing which key signs under which name. The
 * numbers 0, 1 and 2 select fixture keys: 0 is the old key, 1 the new one in all cases but the
 * self-replacement, and 2 an outsider.
 */
#include "trust/key_rotation.h"

#include <gtest/gtest.h>

#include <string>

#include "support/trust_fixtures.h"
#include "update_files.h"

namespace {

using trusttest::kNow;
using trusttest::Key;
using trusttest::Statement;
using trusttest::Trust;

// The statement's signed part, with the given signature lines.
std::string WithSignatures(int64_t sequence, int from, int to,
                           const std::vector<std::pair<std::string, int>>& signers) {
  RotationStatement s;
  s.sequence = sequence;
  s.old_key = Trust(from).hex();
  s.new_key = Trust(to).hex();
  s.signed_at = kNow;
  std::string body, error;
  EXPECT_TRUE(RotationBody(s, &body, &error)) << error;
  std::string text = body;
  for (const auto& [name, signer] : signers) {
    std::vector<uint8_t> signature;
    // The body is signed, not the growing text, so a second signature covers the same bytes as the
    // first and leaves out the first signature's line.
    EXPECT_TRUE(SignFileBody(Key(signer), body, &signature, &error)) << error;
    text = SignedFileText(text, name, signature);
  }
  return text;
}

TEST(KeyRotation, StatementSignedByBothKeysMovesTrustFromOldToNew) {
  VerifiedRotation rotation;
  std::string error;
  // ASSERT, because the keys compared below are sure to be filled in only after a successful read.
  ASSERT_TRUE(ReadRotationStatement(Statement(1, 0, 1), 1, &rotation, &error)) << error;
  EXPECT_TRUE(rotation.old_key.SameKey(Trust(0)));
  EXPECT_TRUE(rotation.new_key.SameKey(Trust(1)));
  EXPECT_EQ(EffectOn(rotation, Trust(0)), RotationEffect::kReplacesTrustedKey);
  // A wrapper built after the rotation carries the new key already.
  EXPECT_EQ(EffectOn(rotation, Trust(1)), RotationEffect::kNamesTrustedKey);
  EXPECT_EQ(EffectOn(rotation, Trust(2)), RotationEffect::kNotOurs);
}

TEST(KeyRotation, StatementsWithoutBothValidSignaturesOrServedUnderAnotherNumberAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    int64_t served_as;
  } cases[] = {
      {"only the old key's signature", WithSignatures(1, 0, 1, {{"old_key_signature", 0}}), 1},
      {"only the new key's signature", WithSignatures(1, 0, 1, {{"new_key_signature", 1}}), 1},
      {"the new key's signature made by a third key",
       WithSignatures(1, 0, 1, {{"old_key_signature", 0}, {"new_key_signature", 2}}), 1},
      {"the old key's signature made by the new key",
       WithSignatures(1, 0, 1, {{"old_key_signature", 1}, {"new_key_signature", 1}}), 1},
      {"the signatures swapped",
       WithSignatures(1, 0, 1, {{"old_key_signature", 1}, {"new_key_signature", 0}}), 1},
      {"a third signature",
       WithSignatures(1, 0, 1,
                      {{"old_key_signature", 0}, {"new_key_signature", 1}, {"signature", 0}}),
       1},
      {"statement 1 replayed as statement 2", Statement(1, 0, 1), 2},
      {"statement 2 served as statement 1", Statement(2, 0, 1), 1},
      {"a key replaced by itself",
       WithSignatures(1, 0, 0, {{"old_key_signature", 0}, {"new_key_signature", 0}}), 1},
      {"update metadata instead", "tessarin-update-metadata=1\nsignature=00\n", 1},
  };
  // The cases stop at different checks: a lone or third signature at the count, a wrong signer at
  // verification, a renumbered statement at the sequence, the metadata at its first line. The
  // self-replacement is properly signed under both names, so only the comparison of its two keys
  // can refuse it.
  for (const Case& c : cases) {
    VerifiedRotation rotation;
    std::string error;
    EXPECT_FALSE(ReadRotationStatement(c.bytes, c.served_as, &rotation, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}


}  // namespace
