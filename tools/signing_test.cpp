/*
 * Checks the packing side's keys and signatures against the launcher's own functions, so that both
 * sides agree on the key's text form, the mixed hash and the salt length. A key from the test
 * support code serves all the tests, as generating a 4096-bit one takes seconds. The last test
 * takes the key through a file and back, and tries files that must not load.
 */
#include "signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "archive/archive_hash.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"
#include "tail/codec.h"
#include "tail/public_key.h"

namespace {

using testsupport::TempDir;
using testsupport::TestSigningKey;

TEST(Signing, GeneratedKeyHasTheShapeTheWrapperCarries) {
  const SigningKey& key = TestSigningKey();
  ASSERT_TRUE(key.is_private());
  EXPECT_EQ(ltc_mp.count_bits(key.get()->N), kSigningKeyBits);
  EXPECT_EQ(ltc_mp.get_int(key.get()->e), 65537u);

  std::vector<uint8_t> der;
  std::string hex, error;
  ASSERT_TRUE(ExportPublicKeyDer(key, &der, &error)) << error;
  ASSERT_TRUE(ExportPublicKeyHex(key, &hex, &error)) << error;
  EXPECT_EQ(der.size(), kPublicKeyDerBytes);
  EXPECT_EQ(der[0], 0x30);  // a SEQUENCE: SubjectPublicKeyInfo, not a bare RSAPublicKey
  // Two digits for each of the 550 bytes.
  EXPECT_EQ(hex.size(), 1100u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  // The launcher's own path: hex text of the tail field, HexToBytes, importPublicKey.
  std::vector<uint8_t> decoded(hex.size() / 2 + 2);
  int count = HexToBytes(decoded.data(), static_cast<int>(decoded.size()), hex.c_str());
  ASSERT_EQ(count, 550);
  rsa_key* imported = importPublicKey(decoded.data(), static_cast<unsigned long>(count));
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->type, PK_PUBLIC);
  EXPECT_EQ(ltc_mp.compare(imported->N, key.get()->N), LTC_MP_EQ);
  // rsa_free releases the big numbers inside the key, delete the struct that holds them; both are
  // needed.
  rsa_free(imported);
  delete imported;
}

TEST(Signing, SignaturesVerifyWithTheMixedHashAndSalt64Only) {
  const SigningKey& key = TestSigningKey();
  hash_state state;
  ASSERT_TRUE(startArchiveHash(&state));
  updateArchiveHash(&state, reinterpret_cast<const uint8_t*>("payload"), 7);
  ArchiveDigest digest = *finishArchiveHash(&state);
  rsa_key* public_key = testsupport::TestPublicKey();

  std::vector<uint8_t> signature;
  std::string error;
  ASSERT_TRUE(SignDigest(key, digest.data(), digest.size(), &signature, &error)) << error;
  // 4096 bits are 512 bytes.
  EXPECT_EQ(signature.size(), 512u);
  EXPECT_TRUE(
      verifyArchiveSignature(signature.data(), signature.size(), digest.data(), public_key));

  ArchiveDigest other = digest;
  // Flips a single bit, so the digest keeps its length and the check has to fail on the content.
  other[40] ^= 1;  // a change in the Keccak half alone
  EXPECT_FALSE(
      verifyArchiveSignature(signature.data(), signature.size(), other.data(), public_key));

  std::vector<uint8_t> salted;
  // Key, digest and hash (-1 keeps the mixed one) are the same as above; only the salt shrinks
  // from 64 to 20 bytes. The refusal therefore shows that the verifier insists on the salt length.
  ASSERT_TRUE(SignDigest(key, digest.data(), digest.size(), &salted, &error, SignOptions{20, -1}));
  EXPECT_FALSE(verifyArchiveSignature(salted.data(), salted.size(), digest.data(), public_key));

  // Wrong length: LibTomCrypt refuses the call itself.
  testing::internal::CaptureStdout();
  // 100 bytes instead of 512. The verifier reports this on standard output, which is captured so
  // that the exact line can be compared.
  EXPECT_FALSE(verifyArchiveSignature(signature.data(), 100, digest.data(), public_key));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR - signature verification failed.\n");
}

TEST(Signing, PrivateKeyFileIsOwnerOnlyAndNeverOverwritten) {
  TempDir dir("tessarin-keys");
  std::string path = dir / "signing.key";
  std::string error;
  ASSERT_TRUE(SavePrivateKey(TestSigningKey(), path, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string before = testsupport::ReadFile(path);
  // Even the same key is refused: what counts is that the file exists, not what it holds.
  EXPECT_FALSE(SavePrivateKey(TestSigningKey(), path, &error));
  EXPECT_EQ(testsupport::ReadFile(path), before);

  SigningKey loaded;
  ASSERT_TRUE(LoadPrivateKey(path, &loaded, &error)) << error;
  EXPECT_TRUE(loaded.is_private());
  EXPECT_EQ(ltc_mp.compare(loaded.get()->N, TestSigningKey().get()->N), LTC_MP_EQ);

  // A public key, garbage, or nothing at all are not private keys.
  std::vector<uint8_t> der;
  ASSERT_TRUE(ExportPublicKeyDer(TestSigningKey(), &der, &error));
  ASSERT_TRUE(testsupport::WriteFile(dir / "public.der", std::string(der.begin(), der.end())));
  ASSERT_TRUE(testsupport::WriteFile(dir / "garbage", "not a key"));
  // Each of the three fails at another step: the public key imports but has the wrong type, the
  // garbage does not import, and the missing file cannot be opened.
  for (const std::string& bad : {dir / "public.der", dir / "garbage", dir / "missing"}) {
    // A new, empty holder each time, so valid() would turn true if a failed load had adopted
    // anything.
    SigningKey key;
    EXPECT_FALSE(LoadPrivateKey(bad, &key, &error)) << bad;
    EXPECT_FALSE(key.valid());
  }
}

}  // namespace
