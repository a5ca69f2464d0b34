// The one process-wide RSA public key that archive signatures are checked against. Set at most
// once by the main thread (static property phase or the extract-test switch) before any archive
// is read; read-only afterwards, so reader threads use it without a lock.
#pragma once

#include <tomcrypt.h>

#include <cstdint>

// nullptr when no key is configured.
extern rsa_key* archivePublicKey;

// Imports DER SubjectPublicKeyInfo bytes with LibTomMath as the math provider; nullptr (and
// "ERROR - unable to import public key." on standard output) on failure.
rsa_key* importPublicKey(const uint8_t* der, unsigned long count);
