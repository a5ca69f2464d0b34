/*
 * Turns an UpdateMetadata into the text that gets signed, reads such text back and decides whether
 * an updater may accept it. Writing runs through CheckFields into a body, which is signed
 * elsewhere and joined to its signature by SignedFileText; reading goes through ParseSignedText
 * and ends in the same CheckFields. CheckUpdateMetadata parses first, then verifies the signature,
 * and only then compares fields with what the caller expects. No state is kept between calls: the
 * clock, the key and the record of what was accepted before come in with MetadataExpectation.
 */
#include "trust/update_metadata.h"

#include "trust/utc_time.h"

namespace {

constexpr char kSignatureKey[] = "signature";
constexpr size_t kMaxComponentNameBytes = 255;
constexpr size_t kSha256HexDigits = 64;

// Both characters would spoil the file names built from the component: a "/" would point into
// another folder, and component "A-1" with version 2 would give "Tessarin-A-1-2-archive.p2.l2",
// where name and version can no longer be told apart. Control characters pass here;
// AppendSignedTextLine stops them on writing.
bool PlainComponentName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxComponentNameBytes &&
         name.find_first_of("/-") == std::string::npos;
}

bool LowerHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The rules both the writer and the reader hold the fields to.
bool CheckFields(const UpdateMetadata& m, std::string* error) {
  int64_t number = 0;
  std::vector<uint8_t> key;
  // The name and version come first because the archive rule builds the expected file name from
  // them. Ten characters is the length of 2147483647. An empty archive_key passes as "none"; a set
  // one is only decoded, at most 8192 digits for 4096 bytes, not imported as a key.
  if (!PlainComponentName(m.component)) {
    *error = "the component name \"" + m.component + "\" is not a plain name without \"/\" or \"-\"";
  } else if (m.version.size() > 10 || !ParseDecimalField(m.version, 0, kMaxComponentVersion, &number)) {
    *error = "the version \"" + m.version + "\" is not a decimal version number";
  } else if (m.archive != ArchiveFileName(m.component, m.version)) {
    *error = "the archive \"" + m.archive + "\" is not " + ArchiveFileName(m.component, m.version);
  } else if (m.size < 1 || m.size > kMaxArchiveBytes) {
    *error = "the size " + std::to_string(m.size) + " is out of range";
  } else if (!LowerHex(m.sha256, kSha256HexDigits)) {
    *error = "sha256 is not 64 lower-case hex digits";
  } else if (m.expires_at <= m.signed_at) {
    *error = "it expires (" + FormatUtcTime(m.expires_at) + ") no later than it was signed (" +
             FormatUtcTime(m.signed_at) + ")";
  } else if (!m.archive_key.empty() &&
             (m.archive_key.size() > 2 * kMaxTrustKeyDerBytes || !DecodeHex(m.archive_key, &key))) {
    *error = "archive_key is not a key in hex";
  } else {
    return true;
  }
  return false;
}

bool TimeField(const SignedText& text, const char* key, int64_t* value, std::string* error) {
  const std::string* field = text.Field(key);
  if (field == nullptr || !ParseUtcTime(*field, value)) {
    *error = std::string(key) + " is missing or not a time of the form 2025-01-31T00:00:00Z";
    return false;
  }
  return true;
}

}  // namespace

int64_t UpdateMetadata::version_number() const {
  int64_t number = -1;
  return ParseDecimalField(version, 0, kMaxComponentVersion, &number) ? number : -1;
}

std::string MetadataFileName(const std::string& component) {
  return "Tessarin-" + component + "-metadata.txt";
}

std::string ArchiveFileName(const std::string& component, const std::string& version) {
  return "Tessarin-" + component + "-" + version + "-archive.p2.l2";
}

bool MetadataBody(const UpdateMetadata& m, std::string* body, std::string* error) {
  if (!CheckFields(m, error)) return false;
  *body = SignedTextHeader(kMetadataKind);
  bool ok = AppendSignedTextLine(body, "component", m.component) &&
            AppendSignedTextLine(body, "version", m.version) &&
            AppendSignedTextLine(body, "archive", m.archive) &&
            AppendSignedTextLine(body, "size", std::to_string(m.size)) &&
            AppendSignedTextLine(body, "sha256", m.sha256) &&
            AppendSignedTextLine(body, "signed_at", FormatUtcTime(m.signed_at)) &&
            AppendSignedTextLine(body, "expires_at", FormatUtcTime(m.expires_at));
  if (ok && !m.archive_key.empty()) ok = AppendSignedTextLine(body, "archive_key", m.archive_key);
  // The component is the one value that no rule has kept to fixed characters: version, digest and
  // archive_key are digits, the archive name is derived from component and version, and the rest
  // is formatted above. After a failure *body may hold part of the lines.
  if (!ok) *error = "the component name holds a control character";
  return ok;
}

std::string SignedFileText(const std::string& body, const std::string& signature_key,
                           const std::vector<uint8_t>& signature) {
  return body + signature_key + "=" + EncodeHexUpper(signature.data(), signature.size()) + "\n";
}

bool ParseUpdateMetadata(const std::string& bytes, UpdateMetadata* metadata, SignedText* text,
                         std::string* error) {
  if (!ParseSignedText(bytes, kMetadataKind, text, error)) return false;
  if (text->signatures.size() != 1 || text->signatures[0].first != kSignatureKey) {
    *error = "it must carry exactly one line \"signature\"";
    return false;
  }
  UpdateMetadata m;
  // Field gives null for an absent line, and the code below dereferences these five without asking
  // again.
  for (const char* key : {"component", "version", "archive", "size", "sha256"}) {
    if (text->Field(key) == nullptr) {
      *error = std::string(key) + " is missing";
      return false;
    }
  }
  m.component = *text->Field("component");
  m.version = *text->Field("version");
  m.archive = *text->Field("archive");
  m.sha256 = *text->Field("sha256");
  if (!ParseDecimalField(*text->Field("size"), 1, kMaxArchiveBytes, &m.size)) {
    *error = "the size is not a number from 1 to 2^48";
    return false;
  }
  // Without this line archive_key stays empty, meaning this file's signer also signed the archive;
  // an empty value is refused so that absence has one spelling.
  if (const std::string* key = text->Field("archive_key")) {
    m.archive_key = *key;
    if (m.archive_key.empty()) {
      *error = "archive_key is empty";
      return false;
    }
  }
  // CheckFields compares the two times, so both are read before it runs. *metadata is assigned
  // only after all of this, and keeps its old content on failure.
  if (!TimeField(*text, "signed_at", &m.signed_at, error) ||
      !TimeField(*text, "expires_at", &m.expires_at, error) || !CheckFields(m, error)) {
    return false;
  }
  *metadata = std::move(m);
  return true;
}

const char* MetadataCheckName(MetadataCheck check) {
  switch (check) {
    case MetadataCheck::kPassed:
      return "passed";
    case MetadataCheck::kFormat:
      return "format";
    case MetadataCheck::kSignature:
      return "signature";
    case MetadataCheck::kComponent:
      return "component";
    case MetadataCheck::kExpired:
      return "expiry";
    case MetadataCheck::kRollback:
      return "rollback";
    case MetadataCheck::kReplay:
      return "replay";
  }
  return "?";
}

MetadataCheck CheckUpdateMetadata(const std::string& bytes, const MetadataExpectation& expect,
                                  UpdateMetadata* metadata, std::string* reason) {
  SignedText text;
  std::string error;
  // From here *metadata holds what the file says, before its signature is verified; use it only
  // when the result is kPassed.
  if (!ParseUpdateMetadata(bytes, metadata, &text, &error)) {
    *reason = "not a metadata file: " + error;
    return MetadataCheck::kFormat;
  }
  if (expect.key == nullptr || !VerifySignedText(text.body, text.signatures[0].second, *expect.key)) {
    *reason = "not signed by the trusted key " +
              (expect.key != nullptr ? expect.key->Fingerprint() : std::string("(none)"));
    return MetadataCheck::kSignature;
  }
  // One key may sign several components, so a valid signature alone does not say that the file
  // belongs to this one.
  if (metadata->component != expect.component) {
    *reason = "it is the metadata of \"" + metadata->component + "\", not of \"" +
              expect.component + "\"";
    return MetadataCheck::kComponent;
  }
  if (metadata->expires_at <= expect.now) {
    *reason = "it expired at " + FormatUtcTime(metadata->expires_at) + " (now " +
              FormatUtcTime(expect.now) + ")";
    return MetadataCheck::kExpired;
  }
  if (metadata->version_number() < expect.lowest_version) {
    *reason = "version " + metadata->version + " is lower than version " +
              std::to_string(expect.lowest_version) + ", which this install accepted before";
    return MetadataCheck::kRollback;
  }
  // The version check cannot see an older file for the same version; the signing time can. An
  // equal time passes, so fetching the newest accepted file again is not refused.
  if (metadata->signed_at < expect.not_signed_before) {
    *reason = "it was signed at " + FormatUtcTime(metadata->signed_at) +
              ", before the metadata this install accepted already (signed at " +
              FormatUtcTime(expect.not_signed_before) + "): a replayed or stale copy";
    return MetadataCheck::kReplay;
  }
  return MetadataCheck::kPassed;
}
