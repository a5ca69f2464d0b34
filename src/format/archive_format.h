// The byte layout of an archive (the payload of an LZMA stream in the tail or on the update
// server), stated once for every reader and writer: the launcher's unarchiver, the packing tool's
// writer and its verifier. An archive is a sequence of entries, each a run of NUL-terminated text
// fields, optionally followed by data:
//
//   folder:          "1" NUL  path NUL
//   file:            "0" NUL  path NUL  length NUL  <length data bytes>
//   packed file:     "2" NUL  path NUL  length NUL  <length data bytes>
//   signature block: "0" NUL  kSignatureBlockPath NUL  length NUL  covered NUL  hex NUL
//
// where length is the decimal byte count of what follows (for the signature block: of its last two
// fields, NULs included), covered the decimal count of archive bytes the signature covers, and hex
// the signature as hexadecimal text. The sizes below are the most bytes a field may take, its NUL
// included; a longer field makes the archive malformed for every reader alike. Constants only; any
// thread.
#pragma once

#include <cstdint>

namespace archive_format {

constexpr int32_t kTypeFieldBytes = 1024;    // "0", "1" or "2"
constexpr int32_t kPathFieldBytes = 1024;    // '/'-separated, relative to the archive's root
constexpr int32_t kNumberFieldBytes = 40;    // decimal lengths and counts
constexpr int32_t kSignatureHexBytes = 4096; // 1024 digits for a 4096-bit RSA key

constexpr char kSignatureBlockPath[] = "tsArcSpBlock_DigitalSignature1";

}  // namespace archive_format
