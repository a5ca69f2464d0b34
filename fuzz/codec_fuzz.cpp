// Fuzz target: the two text decoders of property values, HexToBytes (the signature public key)
// and Base64Decode (the dynamic splash image), on the same text. The decoded hex bytes are also
// compared against a plain reading of the text, which the decoder must match exactly.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tail/codec.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the output room, so that full outputs are met as often as roomy ones.
  const int capacity = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // An exact-size heap buffer: any write past capacity is caught by the address sanitizer.
  std::vector<uint8_t> output(static_cast<size_t>(capacity));
  int count = HexToBytes(output.data(), capacity, text.c_str());
  if (count < 0 || count > capacity) abort();
  // Where it had room, the decoder must agree with the plain reading of the hex digits.
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < text.size() && HexValue(text[i]) >= 0; i += 2) {
    int high = HexValue(text[i]);
    int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    expected.push_back(static_cast<uint8_t>(low >= 0 ? high * 16 + low : high));
    if (low < 0) break;
  }
  if (static_cast<int>(expected.size()) < capacity &&
      (count != static_cast<int>(expected.size()) ||
       (!expected.empty() && memcmp(output.data(), expected.data(), expected.size()) != 0))) {
    fprintf(stderr, "HexToBytes gave %d bytes, the plain reading %zu\n", count, expected.size());
    abort();
  }

  int decoded = -1;
  uint8_t* bytes = Base64Decode(text.data(), text.size(), &decoded);
  if (decoded < 0 || (bytes == nullptr && decoded != 0)) abort();
  free(bytes);
  return 0;
}
