/*
 * Builds the update server's signed texts in memory and leaves writing them to the caller. A
 * structure is filled, turned into a body and signed through the body's digest, and the signature
 * is then added to the text. DescribeArchive supplies the metadata that MakeMetadataFile signs, so
 * it comes first when an archive is published. Finished texts and metadata reach the caller only
 * after the last step that can fail.
 */
#include "update_files.h"

#include <fcntl.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "archive/archive_hash.h"

namespace {

// Closes the descriptor on every way out of HashArchiveFile; a failed open leaves -1, which is
// skipped. It must not be copied, or both copies would close the same descriptor.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool PublicTrustKey(const SigningKey& key, TrustKey* trust, std::string* error) {
  std::vector<uint8_t> der;
  return ExportPublicKeyDer(key, &der, error) && TrustKey::FromDer(der, trust, error);
}

bool SignFileBody(const SigningKey& key, const std::string& body, std::vector<uint8_t>* signature,
                  std::string* error) {
  const std::vector<uint8_t> digest = SignedTextDigest(body);
  // An empty digest is how a failed hash shows here, so it must not go on to SignDigest.
  if (digest.empty()) {
    *error = "cannot hash the file to sign";
    return false;
  }
  return SignDigest(key, digest.data(), digest.size(), signature, error);
}

bool HashArchiveFile(const std::string& path, int64_t* size, std::string* sha256,
                     std::string* error) {
  FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0 || archive_hash::RegisterArchiveHashes() < 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  hash_state state;
  sha256_init(&state);
  constexpr size_t kChunk = 1 << 16;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  int64_t total = 0;
  for (;;) {
    ssize_t got = read(file.fd, buffer.get(), kChunk);
    // A signal can interrupt read before any byte arrives; without the retry a readable archive
    // would be refused.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + path + ": " + strerror(errno);
      return false;
    }
    if (got == 0) break;
    sha256_process(&state, buffer.get(), static_cast<unsigned long>(got));
    // Counting the bytes hashed, not asking for the file's size separately, makes size and digest
    // describe the same bytes.
    total += got;
  }
  unsigned char digest[32];
  sha256_done(&state, digest);
  *size = total;
  *sha256 = EncodeHexLower(digest, sizeof digest);
  return true;
}

bool MakeMetadataFile(const UpdateMetadata& metadata, const SigningKey& key, std::string* text,
                      std::string* error) {
  std::string body;
  std::vector<uint8_t> signature;
  if (!MetadataBody(metadata, &body, error) || !SignFileBody(key, body, &signature, error)) {
    return false;
  }
  *text = SignedFileText(body, "signature", signature);
  return true;
}

bool DescribeArchive(const std::string& component, const std::string& version,
                     const std::string& archive_path, int64_t now, int64_t lifetime,
                     UpdateMetadata* metadata, std::string* error) {
  UpdateMetadata m;
  m.component = component;
  m.version = version;
  m.archive = ArchiveFileName(component, version);
  m.signed_at = now;
  // With now = 1000 and a lifetime of 2592000 seconds (30 days), the expiry is 2593000.
  m.expires_at = now + lifetime;
  if (!HashArchiveFile(archive_path, &m.size, &m.sha256, error)) return false;
  *metadata = std::move(m);
  return true;
}

bool MakeRotationFile(int64_t sequence, const SigningKey& old_key, const SigningKey& new_key,
                      int64_t now, std::string* text, std::string* error) {
  RotationStatement statement;
  statement.sequence = sequence;
  statement.signed_at = now;
  std::string body;
  std::vector<uint8_t> old_signature, new_signature;
  // Both public keys must be in the statement before RotationBody runs, because the body names
  // them. Both signatures cover that same body, so neither covers the other.
  if (!ExportPublicKeyHex(old_key, &statement.old_key, error) ||
      !ExportPublicKeyHex(new_key, &statement.new_key, error) ||
      !RotationBody(statement, &body, error) || !SignFileBody(old_key, body, &old_signature, error) ||
      !SignFileBody(new_key, body, &new_signature, error)) {
    return false;
  }
  *text = SignedFileText(SignedFileText(body, "old_key_signature", old_signature),
                         "new_key_signature", new_signature);
  return true;
}
