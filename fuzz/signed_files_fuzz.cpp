// Fuzz target: the update server's signed files as the updater reads them. The first byte picks
// what the rest is: update metadata (checked against the key of the signed seeds, when
// scripts/fuzz.sh names it, so that inputs near a seed reach the checks after the signature), a
// key rotation statement (served as statement 1), or a public key in hex. Whatever a reader
// accepts must keep the promises the updater builds on: an archive name that is exactly the
// component's archive of that version (it becomes part of a URL and a folder name), a version
// within the launcher's range, metadata the writer can write again, two different keys in a
// statement. The target aborts when one is broken.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "trust/key_rotation.h"
#include "trust/trust_key.h"
#include "trust/update_metadata.h"

namespace {

constexpr char kComponent[] = "Hello Demo";

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "%s\n", what);
    abort();
  }
}

// The key of the signed seeds; an empty key without one (every signature then fails).
const TrustKey& FuzzKey() {
  static TrustKey key = [] {
    TrustKey k;
    const char* path = getenv("TESSARIN_FUZZ_ARCHIVE_KEY");
    FILE* file = path != nullptr ? fopen(path, "re") : nullptr;
    if (file == nullptr) return k;
    char hex[4096] = {};
    bool read = fgets(hex, sizeof hex, file) != nullptr;
    fclose(file);
    std::string text = read ? hex : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string error;
    if (!TrustKey::FromHex(text, &k, &error)) k = TrustKey();
    return k;
  }();
  return key;
}

void Metadata(const std::string& bytes) {
  UpdateMetadata parsed;
  SignedText text;
  std::string error;
  if (ParseUpdateMetadata(bytes, &parsed, &text, &error)) {
    Check(parsed.archive == ArchiveFileName(parsed.component, parsed.version),
          "accepted an archive name that is not the component's archive of that version");
    Check(parsed.component.find_first_of("/-") == std::string::npos &&
              parsed.version.find_first_not_of("0123456789") == std::string::npos,
          "accepted a component or version that could add a path part");
    Check(parsed.version_number() >= 0, "accepted a version out of range");
    Check(parsed.size >= 1 && parsed.expires_at > parsed.signed_at, "accepted impossible fields");
    Check(text.body.find('\0') == std::string::npos, "accepted a NUL in the signed part");
    // What the reader accepts, the writer writes again, and it reads back the same.
    std::string body;
    Check(MetadataBody(parsed, &body, &error), "the writer refuses what the reader accepted");
    UpdateMetadata again;
    SignedText again_text;
    Check(ParseUpdateMetadata(SignedFileText(body, "signature", text.signatures[0].second), &again,
                              &again_text, &error) &&
              again.component == parsed.component && again.version == parsed.version &&
              again.size == parsed.size && again.sha256 == parsed.sha256 &&
              again.signed_at == parsed.signed_at && again.expires_at == parsed.expires_at &&
              again.archive_key == parsed.archive_key,
          "written metadata does not read back the same");
  }
  MetadataExpectation expect;
  expect.component = kComponent;
  expect.key = FuzzKey().valid() ? &FuzzKey() : nullptr;
  expect.now = 1735689600 + 3600;  // an hour after the seeds were signed
  UpdateMetadata checked;
  std::string reason;
  const MetadataCheck result = CheckUpdateMetadata(bytes, expect, &checked, &reason);
  Check(result == MetadataCheck::kPassed || !reason.empty(), "refused without a reason");
  if (result == MetadataCheck::kPassed) {
    Check(checked.component == kComponent && checked.expires_at > expect.now,
          "passed metadata of another component or past its expiry");
  }
}

void Rotation(const std::string& bytes) {
  VerifiedRotation rotation;
  std::string error;
  if (ReadRotationStatement(bytes, 1, &rotation, &error)) {
    Check(rotation.statement.sequence == 1, "accepted a statement under another number");
    Check(rotation.old_key.valid() && rotation.new_key.valid() &&
              !rotation.old_key.SameKey(rotation.new_key),
          "accepted a statement without two different keys");
  } else {
    Check(!error.empty(), "refused a statement without a reason");
  }
}

void Key(const std::string& bytes) {
  TrustKey key;
  std::string error;
  if (TrustKey::FromHex(bytes, &key, &error)) {
    Check(key.valid() && key.der().size() <= kMaxTrustKeyDerBytes, "accepted an unusable key");
    TrustKey again;
    Check(TrustKey::FromHex(key.hex(), &again, &error) && again.SameKey(key),
          "a key does not read back from its own hex");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Metadata(bytes);
      break;
    case 1:
      Rotation(bytes);
      break;
    default:
      Key(bytes);
      break;
  }
  return 0;
}
