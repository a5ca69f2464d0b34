// A check of the wrapper tail's entries before any of them is unpacked: the entry headers are
// walked in the launcher's own file (their data skipped, never read) to count the entries that lie
// whole before the tail's end. A tail cut short is found before anything is installed, instead of
// after the components it still holds were moved into place. Plain function; any thread.
#pragma once

#include <cstdint>

// Walks the entries of the tail in the file at path from offset start (just behind the static
// fields) up to offset end (where the Params block starts; -1: the end of the file). Returns the
// number of whole entries found there, counting no further than wanted: an entry is whole when
// its type, path and (for a file) length fields are complete and well-formed and all its data
// lies before end. -1 when the file cannot be read.
int CountWholeTailEntries(const char* path, int64_t start, int64_t end, int wanted);
