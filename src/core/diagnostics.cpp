#include "core/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/streamer.h"
#include "splash/splash.h"
#include "support/log.h"
#include "support/paths.h"
#include "tail/codec.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"
#include "tail/tail_stream.h"

#ifndef TESSARIN_EXTRACT_TEST_PUBLIC_KEY
#error "TESSARIN_EXTRACT_TEST_PUBLIC_KEY (the extract test's public key as hex text) is not set"
#endif

namespace {

constexpr char kBuiltInPublicKey[] = TESSARIN_EXTRACT_TEST_PUBLIC_KEY;
constexpr int kPublicKeyBufferBytes = 552;  // a 4096-bit key's 550 DER bytes, zero-filled room
constexpr char kExtractTestFile[] = "test.p2.l2";
constexpr char kExtractTestFolder[] = "/tmp/test";
constexpr int64_t kExtractTestBytes = 63586021;  // what the test passes on; the rest is ignored
constexpr int32_t kCopyBufferId = 5;
constexpr int32_t kCopyBytes = 1 << 20;
constexpr char kDownloadTestFile[] = "deleteme.tmp";

// "/tmp" is shared by every user: the folder the extract test fills must be a real folder of the
// user running it, not a link or a folder someone else placed there. It is made when missing
// (mkdir never follows a link), and nobody else can swap it afterwards in the sticky "/tmp".
bool ClaimExtractTestFolder() {
  if (mkdir(kExtractTestFolder, 0755) != 0 && errno != EEXIST) {
    printf("Could not create %s: %s\n", kExtractTestFolder, strerror(errno));
    return false;
  }
  struct stat st;
  if (lstat(kExtractTestFolder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    printf("%s is not a folder owned by this user; not extracting into it\n", kExtractTestFolder);
    return false;
  }
  return true;
}

}  // namespace

void ExtractTest() {
  FILE* file = fopen(kExtractTestFile, "rbe");

  uint8_t der[kPublicKeyBufferBytes] = {};
  int count = HexToBytes(der, sizeof der, kBuiltInPublicKey);
  LogLine("[Extractor] Processed public key of length %d\n", count);
  LogLine("[Extractor] Hex: %s\n", kBuiltInPublicKey);
  archivePublicKey = importPublicKey(der, static_cast<unsigned long>(count));
  // Without a key every archive would be extracted unchecked, which is not what this test tests.
  if (archivePublicKey == nullptr) {
    LogError("[Extractor] The built-in public key cannot be used; nothing is extracted\n");
    if (file != nullptr) fclose(file);
    fflush(stdout);
    exit(1);
  }

  if (file == nullptr) {
    printf("Could not open %s\n", kExtractTestFile);
    return;
  }
  if (!ClaimExtractTestFolder()) {
    fclose(file);
    fflush(stdout);
    exit(1);
  }

  // The FileReader owns and closes the file; it stops at the byte count.
  RingBuffer* input = Streamer_readFile(file, kExtractTestBytes);
  RingBuffer* copy = RingBuffer_create(kCopyBufferId, kCopyBytes);
  StreamThreads* threads = Streamer_extractStream(copy, kExtractTestFolder);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kCopyBytes]);
  int64_t missing = kExtractTestBytes;
  while (missing > 0) {
    int32_t want = missing < kCopyBytes ? static_cast<int32_t>(missing) : kCopyBytes;
    int32_t got = RingBuffer_read(input, chunk.get(), want);
    if (got < 0) break;
    if (RingBuffer_write(copy, chunk.get(), got) < 0) break;  // the decoder has stopped
    missing -= got;
  }
  // A shorter file ends the copy early: its end is the end of the compressed stream, so a
  // truncated one fails as truncated instead of leaving the decoder waiting for more.
  RingBuffer_close(copy);
  RingBuffer_close(input);
  threads->unlzmaer.join();
  threads->unarchiver.join();
  delete threads;
}

void DownloadAndExtractTest(const char* url) {
  printf("[DEBUG] Downloading %s\n", url);
  fflush(stdout);
  // "/tmp/." is "/tmp" to every step of the extraction, except that it can never be removed:
  // a failed extraction takes back what it created and then removes its destination when that
  // is left empty, and "/tmp" of a fresh container may well be.
  if (Streamer_downloadAndExtract(url, "/tmp/.")) {
    printf("[DEBUG] Download worked!\n");
  } else {
    printf("[DEBUG] Download FALED!\n");
  }
  fflush(stdout);
}

void DownloadTest(const char* url) {
  // Run as root in a shared folder, a link placed at the fixed name would have the download
  // overwrite whatever it points at.
  struct stat st;
  if (lstat(kDownloadTestFile, &st) == 0 && S_ISLNK(st.st_mode)) {
    printf("[DEBUG] %s is a symbolic link; not writing through it\n", kDownloadTestFile);
    fflush(stdout);
    return;
  }
  Streamer_downloadToFile(url, kDownloadTestFile);
  fflush(stdout);
}

void TestMacosArch() {
  printf("INTEL\n");
  fflush(stdout);
  exit(0);
}

void TestSplash() {
  printf("[TestSplash] Initialising splash\n");
  fflush(stdout);
  splash::init();
  printf("[TestSplash] Configure splash to use qm_logo.png\n");
  fflush(stdout);
  configureSplash("qm_logo.png");
  printf("[TestSplash] Show\n");
  fflush(stdout);
  showSplash();
  printf("[TestSplash] SetProgress -1\n");
  fflush(stdout);
  SetProgress(-1);
  printf("[TestSplash] Sleep\n");
  fflush(stdout);
  SleepMs(1000);
  hideSplash();
  hideSplash();
  hideSplash();
  ReleaseSplashLock();
  SleepMs(2000);
  showSplash();
  for (int percent = 0; percent < 100; percent += 10) {
    printf("[TestSplash] SetProgress %d\n", percent);
    fflush(stdout);
    SetProgress(percent);
    printf("[TestSplash] Sleep\n");
    fflush(stdout);
    SleepMs(1000);
  }
  printf("[TestSplash] SetProgress 100\n");
  fflush(stdout);
  SetProgress(100);
  exit(1);
}
