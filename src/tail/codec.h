// Text decoders for property values: hex for the signature public key, Base64 for the dynamic
// splash image. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes pairs of hex digits until the text ends or a non-hex character; a final single digit
// becomes a byte of its own. Writes a NUL behind the bytes; never writes past capacity (prints
// the HexToBytes warning instead). Returns the decoded count.
int HexToBytes(uint8_t* output, int capacity, const char* text);

// Standard-alphabet Base64 ("=" counts as 0). On success *count is set and a malloc'd buffer
// returned (free with free(); may be nullptr for count 0); on failure nullptr and *count = 0.
uint8_t* Base64Decode(const char* text, size_t length, int* count);
