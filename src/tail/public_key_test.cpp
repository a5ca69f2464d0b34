#include "tail/public_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/tail_fixtures.h"
#include "tail/codec.h"

namespace {

rsa_key* ImportHex(const char* hex) {
  std::vector<uint8_t> der(strlen(hex) / 2 + 2);
  int count = HexToBytes(der.data(), static_cast<int>(der.size()), hex);
  return importPublicKey(der.data(), static_cast<unsigned long>(count));
}

// A key field that decodes to no bytes (no hex digit at its start) used to end the launcher with
// SIGABRT inside the crypto library instead of being refused like any other bad key.
TEST(PublicKeyImport, KeyFieldsThatAreNotKeysAreRefusedNotFatal) {
  for (const char* hex : {"H", "zz", "-", "0", "3082", "ffffffffffffffff"}) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(ImportHex(hex), nullptr);
  }
  EXPECT_EQ(importPublicKey(nullptr, 0), nullptr);
}

TEST(PublicKeyImport, TheTestKeyImports) {
  rsa_key* key = ImportHex(tailtest::kTestPublicKeyHex);
  ASSERT_NE(key, nullptr);
  rsa_free(key);
  delete key;
}

}  // namespace
