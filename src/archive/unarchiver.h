// The Unarchiver reads the archive entry grammar out of a RingBuffer: a whole signed archive
// (archive mode, on its own UnArchiver thread, hashing and verifying as it goes) or one entry of
// the wrapper tail (single-entry mode, on the caller's thread). Failures that stop the run end
// the process from whichever thread is reading.
#pragma once

struct RingBuffer;

// Process-wide path of the unpack200 executable, set by the run flow before any archive with
// packed entries is read (5000 bytes); read-only for the readers.
extern char unpack200Path[5000];

// Extracts a whole archive into destination and verifies its signature; returns 0.
int Unarchiver_extractArchive(RingBuffer* input, const char* destination);
// Extracts exactly one entry (no hashing); 0 after an entry, -1 when reading must stop.
int Unarchiver_extractSingleEntry(RingBuffer* input, const char* destination);
