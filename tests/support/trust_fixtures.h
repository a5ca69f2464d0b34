// Keys and rotation statements for the tests of signed update files: key n is the test signing key
// (n = 0) or another fixed test key, so a test names its keys by number.
#pragma once

#include <cstdint>
#include <string>

#include "signing.h"
#include "trust/trust_key.h"

namespace trusttest {

// A fixed signing time (2025-01-01T00:00:00Z).
constexpr int64_t kNow = 1735689600;

const SigningKey& Key(int n);
// Key n's public half, as the updater trusts it.
TrustKey Trust(int n);
// A rotation statement numbered sequence from key `from` to key `to`, signed by both, at kNow.
std::string Statement(int64_t sequence, int from, int to);

}  // namespace trusttest
