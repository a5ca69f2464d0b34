// "keygen": a fresh signing key pair. The private key never overwrites an existing file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "pack/commands.h"
#include "signing.h"

namespace {

const char kHelp[] =
    "usage: tessarin-pack keygen NAME\n"
    "Makes an RSA-4096 signing key pair (exponent 65537; takes a few seconds):\n"
    "  NAME.key      the private key (PKCS #1 DER, mode 0600): keep it secret\n"
    "  NAME.pub.der  the public key as DER SubjectPublicKeyInfo (550 bytes)\n"
    "  NAME.pub.hex  the same as the 1100 hex digits a wrapper's tail carries\n"
    "No file is overwritten: the command fails when any of them exists.\n";

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool WriteNew(const std::string& path, const void* bytes, size_t count, std::string* error) {
  FILE* f = fopen(path.c_str(), "wxe");
  if (f == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = fwrite(bytes, 1, count, f) == count;
  ok = fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace

int KeygenCommand(const Args& args) {
  if (WantsHelp(args)) return printf("%s", kHelp), 0;
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return Usage(kHelp);
  const std::string key_path = args[0] + ".key";
  const std::string der_path = args[0] + ".pub.der";
  const std::string hex_path = args[0] + ".pub.hex";
  for (const std::string& path : {key_path, der_path, hex_path}) {
    if (Exists(path)) return Fail(path + " exists; no key was made");
  }
  SigningKey key;
  std::string error;
  std::vector<uint8_t> der;
  std::string hex;
  if (!GenerateSigningKey(&key, &error) || !ExportPublicKeyDer(key, &der, &error) ||
      !ExportPublicKeyHex(key, &hex, &error)) {
    return Fail(error);
  }
  hex.push_back('\n');
  if (!SavePrivateKey(key, key_path, &error) ||
      !WriteNew(der_path, der.data(), der.size(), &error) ||
      !WriteNew(hex_path, hex.data(), hex.size(), &error)) {
    return Fail(error);
  }
  printf("private key: %s\npublic key:  %s, %s\n", key_path.c_str(), der_path.c_str(),
         hex_path.c_str());
  return 0;
}
