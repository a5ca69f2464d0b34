/*
 * Supplies the archive tests with keys, archives, extraction and a process to fail in. Keys are
 * made on first use and kept both in memory and in the build folder, so one process pays for
 * generation and later ones load the file. Archives are collected in a string through the writer's
 * callback, signed unless the caller declines, and then compressed by a separate call.
 * ExtractThroughPipeline takes those compressed bytes through a ring buffer and two stage threads,
 * while ScopedArchiveKey swaps the global archivePublicKey for the length of a scope.
 */
#include "support/archive_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/streamer.h"
#include "lzma_encoder.h"
#include "support/test_support.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"

namespace testsupport {

namespace {

// Both pointers are set inside the one call_once and are never freed, so references handed out by
// the getters stay valid until the process ends.
std::once_flag key_once;
SigningKey* shared_key = nullptr;
rsa_key* shared_public_key = nullptr;

// RSA-4096 generation takes seconds and every test runs in a process of its own, so the first
// process generates the test key into the build folder (under a lock) and the others load it.
void LoadOrGenerateKey(const std::string& path, SigningKey* key) {
  std::string error;
  // The lock sits on a file of its own because the key file may be unlinked and written anew. A
  // lock on the removed file would not hold back a process that opens its replacement.
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  // Loading is tried only after the wait for the lock, so a process that waited finds the finished
  // key and skips generation.
  if (!LoadPrivateKey(path, key, &error)) {
    unlink(path.c_str());  // a damaged leftover; the key is made new
    if (!GenerateSigningKey(key, &error) || !SavePrivateKey(*key, path, &error)) {
      fprintf(stderr, "test key generation failed: %s\n", error.c_str());
      abort();
    }
  }
  if (lock >= 0) close(lock);
}

void MakeKeys() {
  shared_key = new SigningKey;
  LoadOrGenerateKey(BuildDir() + "/test-signing.key", shared_key);
  std::string error;
  std::vector<uint8_t> der;
  if (!ExportPublicKeyDer(*shared_key, &der, &error)) abort();
  shared_public_key = importPublicKey(der.data(), der.size());
  if (shared_public_key == nullptr) abort();
}

// Paths are built relative to root, with an empty prefix for root itself. A folder that cannot be
// opened adds nothing. The order is whatever readdir gives, and ListTree sorts it later.
void ListInto(const std::string& root, const std::string& prefix, std::vector<std::string>* out) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir((root + "/" + prefix).c_str()), closedir);
  if (!dir) return;
  while (struct dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is listed as a plain path and
    // not entered, which also keeps link cycles from recursing without end.
    if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out->push_back(path + "/");
      ListInto(root, path, out);
    } else {
      out->push_back(path);
    }
  }
}

}  // namespace

const SigningKey& TestSigningKey() {
  std::call_once(key_once, MakeKeys);
  return *shared_key;
}

rsa_key* TestPublicKey() {
  std::call_once(key_once, MakeKeys);
  return shared_public_key;
}

namespace {

std::string OtherKeyFile(int n) {
  return BuildDir() + "/test-signing-other" + std::to_string(n) + ".key";
}

}  // namespace

std::string OtherTestKeyPath(int n) {
  OtherTestSigningKey(n);  // makes sure the file exists
  return OtherKeyFile(n);
}

const SigningKey& OtherTestSigningKey(int n) {
  static std::mutex lock;
  // Slot 0 stays unused so that n indexes directly. The mutex is held during generation, so two
  // threads asking for the same n get one key.
  static SigningKey* keys[kOtherTestKeys + 1] = {};
  if (n < 1 || n > kOtherTestKeys) abort();
  std::lock_guard<std::mutex> held(lock);
  if (keys[n] == nullptr) {
    keys[n] = new SigningKey;
    LoadOrGenerateKey(OtherKeyFile(n), keys[n]);
  }
  return *keys[n];
}

// The old value is saved in the initialiser before the body overwrites it. Nested scopes must end
// in reverse order, as local objects do. The key is borrowed and must outlive the scope.
ScopedArchiveKey::ScopedArchiveKey(rsa_key* key) : saved_(archivePublicKey) {
  archivePublicKey = key;
}

ScopedArchiveKey::~ScopedArchiveKey() { archivePublicKey = saved_; }

std::string BuildArchive(const std::function<void(ArchiveWriter&)>& body, bool sign,
                         const SignOptions& options, int hash_index) {
  std::string archive;
  ArchiveWriter writer(
      [&archive](const uint8_t* bytes, size_t count) {
        archive.append(reinterpret_cast<const char*>(bytes), count);
        return true;
      },
      hash_index);
  body(writer);
  // Without signing, the bytes are returned just as body left them. A failed signing is recorded
  // as a test failure, but the archive is still returned.
  if (sign) {
    std::string error;
    EXPECT_TRUE(writer.FinishSigned(TestSigningKey(), &error, options)) << error;
  }
  return archive;
}

std::string TamperedArchive(const std::string& folder, const std::string& text) {
  std::string archive = BuildArchive([&](ArchiveWriter& writer) {
    std::string error;
    EXPECT_TRUE(writer.AddTree(folder, "", &error)) << error;
  });
  size_t at = archive.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return "";
  // Flips a single bit, so 'h' (0x68) becomes 'H' (0x48) and no length changes. It has to happen
  // before compression: a changed compressed byte could break the stream itself.
  archive[at] = static_cast<char>(archive[at] ^ 0x20);
  return CompressAlone(archive);
}

std::string CompressAlone(const std::string& archive) {
  std::string out, error;
  EXPECT_TRUE(LzmaAloneEncodeMemory(archive, &out, &error, 1)) << error;
  return out;
}

std::string CompressXz(const std::string& archive) {
  // The buffer starts at liblzma's worst-case size, and position then tells how much of it was
  // really written.
  std::string out(lzma_stream_buffer_bound(archive.size()), '\0');
  size_t position = 0;
  lzma_ret rc = lzma_easy_buffer_encode(
      1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(archive.data()),
      archive.size(), reinterpret_cast<uint8_t*>(out.data()), &position, out.size());
  EXPECT_EQ(rc, LZMA_OK);
  out.resize(position);
  return out;
}

void ExtractThroughPipeline(const std::string& compressed, const std::string& destination,
                            size_t chunk) {
  std::unique_ptr<RingBuffer> input(RingBuffer_create(5, 1048576));
  std::unique_ptr<StreamThreads> threads(Streamer_extractStream(input.get(), destination.c_str()));
  // The last chunk may be short: 150000 bytes in chunks of 65536 go in as 65536, 65536 and 18928.
  // The chunk size must be above 0, since the loop advances by it. A negative write result ends
  // the feeding, but closing and joining still follow.
  for (size_t at = 0; at < compressed.size(); at += chunk) {
    size_t n = std::min(chunk, compressed.size() - at);
    if (RingBuffer_write(input.get(), compressed.data() + at, static_cast<int32_t>(n)) < 0) break;
  }
  // Closing marks the end of the input and must come before the joins, or a stage waiting for more
  // bytes would never finish. Both joins must come before the buffer is freed on return.
  RingBuffer_close(input.get());
  threads->unlzmaer.join();
  threads->unarchiver.join();
}

ChildResult RunInChild(const std::function<void()>& body, int timeout_seconds) {
  ChildResult result;
  char path[] = "/tmp/tessarin-child-XXXXXX";
  int out = mkstemp(path);
  if (out < 0) return result;
  // The open descriptor keeps the file alive, so nothing is left in /tmp however the child ends. A
  // file, unlike a pipe, also cannot fill up and block the child while the parent is only polling.
  unlink(path);
  // Text still buffered at the fork would be copied into the child and written a second time, into
  // its captured output.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    body();
    fflush(stdout);
    fflush(stderr);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // process.
    _exit(0);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      close(out);
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      // Reaps the killed child. The status then holds SIGKILL, so signal is set and exit_status
      // stays -1.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // The child's descriptors share this file offset, which its output has moved to the end, so
  // reading must start over from 0.
  lseek(out, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = read(out, buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(out);
  return result;
}

// The NUL is added as a counted string, because a "\0" literal would convert to an empty one.
std::string Field(const std::string& text) { return text + std::string(1, '\0'); }

std::string RawEntry(const std::string& type, const std::string& path, const std::string& data) {
  // For example, type "t", path "a" and data "xyz" give t NUL a NUL 3 NUL xyz. The data has no
  // terminator, as the size field says where it ends.
  return Field(type) + Field(path) + Field(std::to_string(data.size())) + data;
}

std::string ListTree(const std::string& root) {
  std::vector<std::string> paths;
  ListInto(root, "", &paths);
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& p : paths) out += p + "\n";
  return out;
}

}  // namespace testsupport
