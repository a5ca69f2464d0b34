// The two markers that locate the wrapper tail and the Params block in the launcher's own file.
// A marker is found by its first occurrence in the file, so neither may appear as a contiguous run
// in the launcher's image: the bytes are stored masked (XOR-ed with a volatile key the compiler
// cannot fold away) and unmasked only into the caller's buffer. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kTailMarkerLength = 128;
constexpr size_t kParamsMarkerLength = 64;
// The Params block: its marker, a region of this size (count, pairs, padding), then the marker
// reversed as a trailer. The region is as large as a file stream's RingBuffer, so that the largest
// Param Value fits into the buffer together with its NUL.
constexpr size_t kParamsRegionSize = 204800;
// A well-formed Params block ends the file: its marker starts this many bytes before the end.
constexpr size_t kParamsBlockSize = kParamsMarkerLength + kParamsRegionSize + kParamsMarkerLength;

// Writes the marker bytes into out, which must hold the marker's length.
void AssembleTailMarker(uint8_t* out);
void AssembleParamsMarker(uint8_t* out);
