/*
 * Runs metadata through writing, signing and CheckUpdateMetadata, whose result names the check
 * that refused it. Input is built in two ways: Signed uses the writer and so carries valid fields,
 * while Resigned edits the body and signs the result, so that a refusal comes from the format
 * rules and not from a stale signature. Expect supplies an expectation that fits the sample, and
 * tests change it one field at a time. The last test holds the time functions to fixed dates in
 * both directions.
 */
#include "trust/update_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/archive_fixtures.h"
#include "trust/utc_time.h"
#include "update_files.h"

namespace {

constexpr int64_t kSignedAt = 1735689600;  // 2025-01-01T00:00:00Z
constexpr int64_t kExpiresAt = kSignedAt + 30 * 24 * 3600;

// The tests edit the written text by searching for these exact values, so changing one here breaks
// their replacements. The archive name is spelled out instead of built with ArchiveFileName, so
// that function is tested as well.
UpdateMetadata Sample() {
  UpdateMetadata m;
  m.component = "Hello Demo";
  m.version = "7";
  m.archive = "Tessarin-Hello Demo-7-archive.p2.l2";
  m.size = 123456;
  m.sha256 = std::string(64, 'a');
  m.signed_at = kSignedAt;
  m.expires_at = kExpiresAt;
  return m;
}

std::string Signed(const UpdateMetadata& m, const SigningKey& key = testsupport::TestSigningKey()) {
  std::string text, error;
  EXPECT_TRUE(MakeMetadataFile(m, key, &text, &error)) << error;
  return text;
}

// The file with its body changed by edit and signed again by the test key.
std::string Resigned(const std::function<void(std::string*)>& edit) {
  std::string body, error;
  EXPECT_TRUE(MetadataBody(Sample(), &body, &error)) << error;
  edit(&body);
  std::vector<uint8_t> signature;
  EXPECT_TRUE(SignFileBody(testsupport::TestSigningKey(), body, &signature, &error)) << error;
  return SignedFileText(body, "signature", signature);
}

const TrustKey& TestTrustKey() {
  // Built on first use and kept until the program ends, because Expect hands out its address and a
  // TrustKey cannot be copied.
  static TrustKey key = [] {
    TrustKey k;
    std::string error;
    EXPECT_TRUE(PublicTrustKey(testsupport::TestSigningKey(), &k, &error)) << error;
    return k;
  }();
  return key;
}

// One hour into the thirty days, with the default history (-1 and 0) that refuses no version or
// signing time: Sample passes as it stands, and a test changes just the field it is about.
MetadataExpectation Expect() {
  MetadataExpectation e;
  e.component = "Hello Demo";
  e.key = &TestTrustKey();
  e.now = kSignedAt + 3600;
  return e;
}

TEST(UpdateMetadata, SignedFileReadsBackWithEveryField) {
  UpdateMetadata in = Sample();
  in.archive_key = TestTrustKey().hex();
  UpdateMetadata out;
  std::string reason;
  ASSERT_EQ(CheckUpdateMetadata(Signed(in), Expect(), &out, &reason), MetadataCheck::kPassed)
      << reason;
  EXPECT_EQ(out.component, in.component);
  EXPECT_EQ(out.version_number(), 7);
  EXPECT_EQ(out.archive, in.archive);
  EXPECT_EQ(out.size, in.size);
  EXPECT_EQ(out.sha256, in.sha256);
  EXPECT_EQ(out.signed_at, kSignedAt);
  EXPECT_EQ(out.expires_at, kExpiresAt);
  EXPECT_EQ(out.archive_key, in.archive_key);
  // The comparisons above would also hold if writer and reader shared a wrong time form; this pins
  // the text itself.
  EXPECT_NE(Signed(in).find("signed_at=2025-01-01T00:00:00Z\n"), std::string::npos);
}

TEST(UpdateMetadata, EachCheckRefusesWhatItGuardsAgainst) {
  const std::string good = Signed(Sample());
  std::string flipped = good;
  // The changed size is still within range, so the file parses and the refusal falls to the
  // signature.
  flipped[flipped.find("size=") + 5] = '9';  // "size=923456", the signature unchanged
  struct Case {
    const char* what;
    std::string bytes;
    std::function<void(MetadataExpectation*)> change;
    MetadataCheck check;
  } cases[] = {
      {"signed by another key", Signed(Sample(), testsupport::OtherTestSigningKey(1)), nullptr,
       MetadataCheck::kSignature},
      {"a field changed after signing", flipped, nullptr, MetadataCheck::kSignature},
      {"no trusted key", good, [](MetadataExpectation* e) { e->key = nullptr; },
       MetadataCheck::kSignature},
      {"another component's", good, [](MetadataExpectation* e) { e->component = "Tessarin"; },
       MetadataCheck::kComponent},
      {"expires this second", good, [](MetadataExpectation* e) { e->now = kExpiresAt; },
       MetadataCheck::kExpired},
      {"one second before expiry", good, [](MetadataExpectation* e) { e->now = kExpiresAt - 1; },
       MetadataCheck::kPassed},
      {"a version below the accepted one", good,
       [](MetadataExpectation* e) { e->lowest_version = 8; }, MetadataCheck::kRollback},
      {"the accepted version again", good, [](MetadataExpectation* e) { e->lowest_version = 7; },
       MetadataCheck::kPassed},
      {"signed before accepted metadata", good,
       [](MetadataExpectation* e) { e->not_signed_before = kSignedAt + 1; },
       MetadataCheck::kReplay},
      {"signed when accepted metadata was", good,
       [](MetadataExpectation* e) { e->not_signed_before = kSignedAt; }, MetadataCheck::kPassed},
  };
  for (const Case& c : cases) {
    MetadataExpectation e = Expect();
    // An empty function (nullptr in the table) leaves the expectation as it is; e is built anew
    // for each row, so no change carries over.
    if (c.change) c.change(&e);
    UpdateMetadata m;
    std::string reason;
    EXPECT_EQ(CheckUpdateMetadata(c.bytes, e, &m, &reason), c.check) << c.what << ": " << reason;
  }
}

TEST(UpdateMetadata, MalformedFilesAreRefusedEvenWhenSigned) {
  auto replace = [](const std::string& from, const std::string& to) {
    return Resigned([from, to](std::string* body) {
      size_t at = body->find(from);
      // Reports a pattern that is not found; replace would throw on npos. Only the first match is
      // changed, so swapping "2025-01-01T00:00:00Z" touches signed_at alone.
      ASSERT_NE(at, std::string::npos) << from;
      body->replace(at, from.size(), to);
    });
  };
  // Rows that cut or extend the file start from this one and are not signed again. The result is
  // still kFormat, because CheckUpdateMetadata parses before it verifies.
  const std::string good = Signed(Sample());
  // Several rows sit one step past a limit: 2147483648 is one above kMaxComponentVersion, and 63
  // digits are one short of a SHA-256. 0x1E240 is 123456, so only the notation is wrong there. The
  // NUL row passes its length, 10, because a string made from the literal alone would end before
  // the NUL.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut before the last line feed", good.substr(0, good.size() - 1)},
      {"cut inside the body", good.substr(0, good.find("sha256="))},
      {"empty", ""},
      {"another kind of file", replace("tessarin-update-metadata=1", "tessarin-key-rotation=1")},
      {"a newer form", replace("tessarin-update-metadata=1", "tessarin-update-metadata=2")},
      {"a carriage return", replace("version=7\n", "version=7\r\n")},
      {"a NUL", replace("version=7", std::string("version=7\0", 10))},
      {"a tab in a value", replace("component=Hello Demo", "component=Hello\tDemo")},
      {"a key twice", replace("version=7\n", "version=7\nversion=8\n")},
      {"a line without =", replace("version=7\n", "version=7\nversion\n")},
      {"an upper-case key", replace("version=", "Version=")},
      {"no version", replace("version=7\n", "")},
      {"a version with a sign", replace("version=7\n", "version=+7\n")},
      {"a version beyond 32 bits", replace("version=7\n", "version=2147483648\n")},
      {"an archive of another version",
       replace("-7-archive.p2.l2", "-6-archive.p2.l2")},
      {"an archive outside the folder", replace("archive=Tessarin", "archive=../Tessarin")},
      {"a component with a slash",
       replace("component=Hello Demo", "component=Hello/Demo")},
      {"size zero", replace("size=123456", "size=0")},
      {"size in hex", replace("size=123456", "size=0x1E240")},
      {"an upper-case digest", replace(std::string(64, 'a'), std::string(64, 'A'))},
      {"a short digest", replace(std::string(64, 'a'), std::string(63, 'a'))},
      {"a local time", replace("2025-01-01T00:00:00Z", "2025-01-01T00:00:00")},
      {"expiry before signing", replace("expires_at=2025-01-31", "expires_at=2024-12-31")},
      {"a field after the signature", good + "version=8\n"},
      {"two signatures", good + "signature=00\n"},
      {"unsigned", good.substr(0, good.find("signature="))},
      {"a signature that is not hex", good.substr(0, good.find("signature=")) + "signature=XY\n"},
      {"too large", std::string(kMaxSignedTextBytes + 1, 'a')},
  };
  for (const Case& c : cases) {
    UpdateMetadata m;
    std::string reason;
    EXPECT_EQ(CheckUpdateMetadata(c.bytes, Expect(), &m, &reason), MetadataCheck::kFormat)
        << c.what << ": " << reason;
  }
}

TEST(UpdateMetadata, UnknownFieldsOfNewerToolsAreIgnored) {
  // The extra line is added before signing, so the signature covers it and only the reader's
  // handling of an unknown field is tested.
  std::string bytes = Resigned([](std::string* body) { *body += "rollout_percent=20\n"; });
  UpdateMetadata m;
  std::string reason;
  EXPECT_EQ(CheckUpdateMetadata(bytes, Expect(), &m, &reason), MetadataCheck::kPassed) << reason;
}

TEST(UpdateMetadata, WriterRefusesWhatTheReaderWould) {
  UpdateMetadata bad = Sample();
  bad.archive = "Tessarin-Hello Demo-8-archive.p2.l2";
  std::string body, error;
  EXPECT_FALSE(MetadataBody(bad, &body, &error));
  bad = Sample();
  bad.component = "Hello\nversion=9";
  // Rebuilt to match, so that the archive rule is satisfied and the refusal comes from the line
  // feed, which would otherwise put a second "version" line into the file.
  bad.archive = ArchiveFileName(bad.component, bad.version);
  EXPECT_FALSE(MetadataBody(bad, &body, &error));
}

TEST(UtcTime, ReadsOnlyRealUtcTimesOfTheOneForm) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2025-01-01T00:00:00Z", true, kSignedAt},
      {"2024-02-29T23:59:59Z", true, 1709251199},
      {"2000-02-29T00:00:00Z", true, 951782400},
      {"9999-12-31T23:59:59Z", true, 253402300799},
      {"2023-02-29T00:00:00Z", false, 0},
      {"1900-02-29T00:00:00Z", false, 0},
      {"1969-12-31T23:59:59Z", false, 0},
      {"2025-13-01T00:00:00Z", false, 0},
      {"2025-04-31T00:00:00Z", false, 0},
      {"2025-01-01T24:00:00Z", false, 0},
      {"2025-01-01T00:00:60Z", false, 0},
      {"2025-01-01 00:00:00Z", false, 0},
      {"2025-01-01T00:00:00+00:00", false, 0},
      {"2025-1-01T00:00:00Z", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // No accepted time is negative, so a parse that returned true without storing a value would
    // show up as -1. The 0 in refused rows is a filler and is not compared.
    int64_t seconds = -1;
    EXPECT_EQ(ParseUtcTime(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
      EXPECT_EQ(FormatUtcTime(seconds), c.text);
    }
  }
}

}  // namespace
