// The form shared by the update server's signed files (update metadata, key rotation
// statements): UTF-8 text of "key=value" lines, each ending in a line feed, whose first line
// names the kind of file ("<kind>=1"), followed by the signature lines. Each signature is
// RSASSA-PSS with the archive hash "mixed" (salt 64), the scheme archives are signed with, over
// every byte before the first signature line. No byte of that signed part is NUL, so it can never
// be an archive's signed bytes (which hold NUL-terminated fields), and the first line keeps the
// kinds apart: a signature made for one kind of file is worth nothing for another.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trust/trust_key.h"

// A larger file is refused unread: the largest one (a rotation statement with two keys and two
// signatures) is some 5 KB.
constexpr size_t kMaxSignedTextBytes = 64 * 1024;
// The version of the form, the value of the first line.
constexpr char kSignedTextFormat[] = "1";

struct SignedText {
  std::string body;  // every byte before the first signature line: what the signatures cover
  // The lines between the first line and the signatures, in order; every key at most once.
  std::vector<std::pair<std::string, std::string>> fields;
  // The signature lines ("signature" or "<who>_signature"), in order, decoded from hex.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> signatures;

  // The value of a field, nullptr when absent.
  const std::string* Field(const std::string& key) const;
  // The decoded signature of that name, nullptr when absent.
  const std::vector<uint8_t>* Signature(const std::string& key) const;
};

// Splits bytes into a SignedText of the given kind. Refused (false, with the reason): more than
// kMaxSignedTextBytes; a first line other than "<kind>=1"; a line without "=" or its line feed
// (a cut file); a key of anything but lower-case letters, digits and "_"; a control character or
// DEL in a value (tabs included) or a NUL or CR anywhere; a key twice; a field after a
// signature; signature text that is not hex; no signature at all.
[[nodiscard]] bool ParseSignedText(const std::string& bytes, const std::string& kind,
                                   SignedText* text, std::string* error);

// One line of a signed file; false (and nothing appended) when the key or value could not be
// read back by ParseSignedText.
[[nodiscard]] bool AppendSignedTextLine(std::string* text, const std::string& key,
                                        const std::string& value);
// The first line of a file of that kind.
std::string SignedTextHeader(const std::string& kind);

// True when signature is a valid signature of body by key.
bool VerifySignedText(const std::string& body, const std::vector<uint8_t>& signature,
                      const TrustKey& key);
// The mixed digest of body, which a signature signs.
std::vector<uint8_t> SignedTextDigest(const std::string& body);

// Checks a decimal number field: digits only, at most 18 of them, a value from min to max.
[[nodiscard]] bool ParseDecimalField(const std::string& text, int64_t min, int64_t max,
                                     int64_t* value);
