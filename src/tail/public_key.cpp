#include "tail/public_key.h"

#include <cstdio>

rsa_key* archivePublicKey = nullptr;

rsa_key* importPublicKey(const uint8_t* der, unsigned long count) {
  ltc_mp = ltm_desc;
  // LibTomCrypt aborts the process on an empty input rather than failing the import, and a key
  // field without a single hex digit decodes to no bytes at all.
  if (der == nullptr || count == 0) {
    printf("ERROR - unable to import public key.\n");
    return nullptr;
  }
  rsa_key* key = new rsa_key;
  if (rsa_import(der, count, key) != CRYPT_OK) {
    printf("ERROR - unable to import public key.\n");
    delete key;
    return nullptr;
  }
  return key;
}
