/*
 * Turns small key numbers into signing keys, trust keys and signed rotation statements; a failed
 * conversion is reported through EXPECT_TRUE, so the calling test still runs on with whatever was
 * produced.
 */
#include "support/trust_fixtures.h"

#include <gtest/gtest.h>

#include "support/archive_fixtures.h"
#include "update_files.h"

namespace trusttest {

const SigningKey& Key(int n) {
  return n == 0 ? testsupport::TestSigningKey() : testsupport::OtherTestSigningKey(n);
}

TrustKey Trust(int n) {
  TrustKey key;
  std::string error;
  EXPECT_TRUE(PublicTrustKey(Key(n), &key, &error)) << error;
  return key;
}

std::string Statement(int64_t sequence, int from, int to) {
  std::string text, error;
  EXPECT_TRUE(MakeRotationFile(sequence, Key(from), Key(to), kNow, &text, &error)) << error;
  return text;
}

}  // namespace trusttest
