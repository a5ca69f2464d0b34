// RSA-PSS signatures whose salt is derived from the private key and the digest (HMAC-SHA-512)
// instead of drawn at random, so that packing the same inputs twice gives the same bytes. The
// salt stays unpredictable to anyone without the private key, which is all PSS needs of it.
// Any thread; the salt is handed to LibTomCrypt through thread-local state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "signing.h"

// Like SignDigest, with the salt of options.salt_length bytes derived as above.
[[nodiscard]] bool SignDigestDeterministic(const SigningKey& key, const uint8_t* digest,
                                           size_t count, std::vector<uint8_t>* signature,
                                           std::string* error, const SignOptions& options = {});
