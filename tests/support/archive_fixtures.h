// Helpers for the archive tests: one signing key per test binary (RSA-4096 generation takes
// seconds), archives built and compressed in memory, extraction through the real pipeline, and a
// forked child with a time limit for the cases that end the process. Test code only; the key
// helpers may be called from any thread, RunInChild from the main thread with no other threads.
#pragma once

#include <tomcrypt.h>

#include <functional>
#include <string>

#include "archive_writer.h"
#include "signing.h"

namespace testsupport {

// The shared private key, and the public key imported the way the launcher imports it.
const SigningKey& TestSigningKey();
rsa_key* TestPublicKey();
// Further keys for tests of key changes, each made once per build folder like the test key:
// n = 1 to kOtherTestKeys, and the private key file each is kept in.
constexpr int kOtherTestKeys = 3;
const SigningKey& OtherTestSigningKey(int n);
std::string OtherTestKeyPath(int n);

// Sets archivePublicKey for one scope and puts the old value back.
class ScopedArchiveKey {
 public:
  explicit ScopedArchiveKey(rsa_key* key);
  ~ScopedArchiveKey();
  ScopedArchiveKey(const ScopedArchiveKey&) = delete;
  ScopedArchiveKey& operator=(const ScopedArchiveKey&) = delete;

 private:
  rsa_key* saved_;
};

// An archive built by body; signed with the test key when sign is true.
std::string BuildArchive(const std::function<void(ArchiveWriter&)>& body, bool sign = true,
                         const SignOptions& options = {}, int hash_index = -1);
// The folder's tree as a signed, compressed archive in which the first occurrence of text had its
// first byte changed after signing: a well-formed stream whose signature no longer matches. ""
// (with a test failure) when text is not in the archive.
std::string TamperedArchive(const std::string& folder, const std::string& text);
// LZMA_Alone as the packing side writes it (fast preset; the stream's shape is the same).
std::string CompressAlone(const std::string& archive);
// The .xz container, which the launcher's decoder accepts as well.
std::string CompressXz(const std::string& archive);

// Feeds compressed bytes through Streamer_extractStream into destination (in chunks of chunk
// bytes), closes the input and joins both stage threads.
void ExtractThroughPipeline(const std::string& compressed, const std::string& destination,
                            size_t chunk = 65536);

struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string output;  // standard output and standard error together
};

// Runs body in a forked child (exit status 0 when body returns) and waits at most timeout_seconds;
// a child that takes longer is killed and reported as timed out (a hang).
ChildResult RunInChild(const std::function<void()>& body, int timeout_seconds = 60);

// The entry grammar's fields by hand, for archives that the writer would refuse to make.
std::string Field(const std::string& text);
std::string RawEntry(const std::string& type, const std::string& path, const std::string& data);

// Lists every path under root (relative, sorted, folders with a trailing '/').
std::string ListTree(const std::string& root);

}  // namespace testsupport
