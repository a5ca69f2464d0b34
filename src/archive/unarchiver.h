// The Unarchiver reads the archive entry grammar out of a RingBuffer: a whole signed archive
// (archive mode, on its own UnArchiver thread, hashing and verifying as it goes) or one entry of
// the wrapper tail (single-entry mode, on the caller's thread). Failures that stop the run end
// the process from whichever thread is reading, after removing what the extraction created.
#pragma once

#include <tomcrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tail/field_reader.h"

struct RingBuffer;

// Process-wide path of the unpack200 executable, set by the run flow before any archive with
// packed entries is read (5000 bytes); read-only for the readers.
extern char unpack200Path[5000];

// The data buffer of single-entry mode (archive mode allocates its own per archive). At least as
// large as the biggest RingBuffer that feeds a reader, since one read returns at most that much.
constexpr int32_t kUnarchiverBufferBytes = 1048576;
extern uint8_t entryReadBuffer[kUnarchiverBufferBytes];

// What the entry routine found in a signature block; set once, when the block is read.
struct SignatureResult {
  bool seen = false;
  long covered_length = 0;  // "Signature Length": read, not used
  std::string hex;          // "Signature Hex"; empty when the stream ended inside the block
};

// A Packed entry whose unpack200 conversion waits for the archive's signature.
struct PackedConversion {
  std::string relative;  // the entry path below the destination (the conversion's target)
};
using PendingConversions = std::vector<PackedConversion>;

// Extracts a whole archive into destination and verifies its signature; returns 0.
int Unarchiver_extractArchive(RingBuffer* input, const char* destination);
// Extracts exactly one entry (no hashing); 0 after an entry, -1 when reading must stop.
int Unarchiver_extractSingleEntry(RingBuffer* input, const char* destination);
// One entry: 0 after it was handled, -1 when reading must stop (end of stream, empty Type field,
// signature block read now or before). hash and pending are given in archive mode only; with
// deferred, Packed entries are recorded there instead of converted at once.
int Unarchiver_extractEntry(RingBuffer* input, const char* destination, SignatureResult* signature,
                            hash_state* hash, PendingFields* pending, uint8_t* data_buffer,
                            PendingConversions* deferred = nullptr);
