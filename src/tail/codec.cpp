/*
 * Turns hex and Base64 text into bytes. The hex decoder fills the caller's buffer and stops early
 * when that is full, while the Base64 decoder works out the size first and allocates the result
 * itself.
 */
#include "tail/codec.h"

#include <cstdio>
#include <cstdlib>

#include "support/hex_digit.h"
#include "support/log.h"

int HexToBytes(uint8_t* output, int capacity, const char* text) {
  int count = 0;
  const char* p = text;
  while (HexDigitValue(*p) >= 0) {
    int value = HexDigitValue(*p++);
    // The second digit is optional: "7A" gives 7 * 16 + 10 = 122, but the last digit of "abc"
    // stays 12.
    if (HexDigitValue(*p) >= 0) value = value * 16 + HexDigitValue(*p++);
    // Room for this byte and the NUL behind it, or stop: never write past the capacity.
    if (count + 2 > capacity) {
      printf("[Utils] ERROR - HexToBytes is writing too far! %d %d\n", count + 1, capacity);
      break;
    }
    output[count++] = static_cast<uint8_t>(value);
  }
  // The loop keeps count below a positive capacity, so the NUL is left out just when capacity is 0
  // or less.
  if (count < capacity) output[count] = 0;
  return count;
}

uint8_t* Base64Decode(const char* text, size_t length, int* count) {
  static const int8_t* table = [] {
    static int8_t t[256];
    // Characters outside the alphabet keep 0, so they decode like 'A' instead of failing the call.
    for (int i = 0; i < 256; ++i) t[i] = 0;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  *count = 0;
  if (length % 4 != 0) {
    LogLine("[Extractor] Base64 deconding failed as input_length is not aligned\n");
    return nullptr;
  }
  size_t n = length / 4 * 3;
  if (length > 0 && text[length - 1] == '=') --n;
  if (length > 1 && text[length - 2] == '=') --n;
  if (n > 0x7fffffff) {
    LogLine("[Extractor] Base64 deconding failed as malloc failed to init %zu\n", n);
    return nullptr;
  }
  // malloc(0) may return nullptr, which would make empty text look like a failure.
  uint8_t* out = static_cast<uint8_t*>(malloc(n > 0 ? n : 1));
  if (out == nullptr) {
    LogLine("[Extractor] Base64 deconding failed as malloc failed to init %zu\n", n);
    return nullptr;
  }
  size_t j = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      v = (v << 6) | static_cast<uint32_t>(c == '=' ? 0 : table[static_cast<uint8_t>(c)]);
    }
    for (int shift = 16; shift >= 0; shift -= 8) {
      // The test against n drops the padding bytes: "TWE=" gives 0x4d6100 and n = 2, so 0x4d and
      // 0x61 are stored.
      if (j < n) out[j++] = static_cast<uint8_t>(v >> shift);
    }
  }
  *count = static_cast<int>(n);
  return out;
}
