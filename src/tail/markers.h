// The two markers that locate the wrapper tail and the Params block in the launcher's own file.
// A marker is found by its first occurrence in the file, so neither may appear as a contiguous run
// in the launcher's image: the bytes are kept as separate volatile one-byte constants (which a
// compiler cannot fold into one block of read-only data) and assembled only when needed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kTailMarkerLength = 128;
constexpr size_t kParamsMarkerLength = 64;

// Writes the marker bytes into out, which must hold the marker's length.
void AssembleTailMarker(uint8_t* out);
void AssembleParamsMarker(uint8_t* out);
