// Fuzz target: the archive entry reader in both of its modes, extracting into a scratch folder.
// The first input byte picks the mode: single entries as the wrapper tail holds them, a whole
// archive without a public key, or a whole archive checked against a key (nested compressed
// archives run through the real decoder pipeline in every mode). After each input the target
// checks that nothing was written beside the destination, that no link was made, and that the
// destination's own record of what it created removes everything again.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/destination.h"
#include "archive/unarchiver.h"
#include "fuzz_support.h"
#include "tail/codec.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"
#include "tail/tail_entries.h"

namespace {

constexpr int kMostSingleEntries = 64;
constexpr int32_t kInputId = 9;

std::string Sentinel() { return fuzz::WorkFolder() + "/beside"; }
std::string Destination() { return fuzz::WorkFolder() + "/dest"; }

// The key of the signed seeds (scripts/fuzz.sh names the file make_seeds wrote), so that inputs
// near a seed reach the verified path; nullptr without one, and the keyed mode then runs keyless.
rsa_key* FuzzKey() {
  static rsa_key* key = []() -> rsa_key* {
    const char* path = getenv("TESSARIN_FUZZ_ARCHIVE_KEY");
    FILE* file = path != nullptr ? fopen(path, "re") : nullptr;
    if (file == nullptr) return nullptr;
    char hex[4096] = {};
    bool read = fgets(hex, sizeof hex, file) != nullptr;
    fclose(file);
    if (!read) return nullptr;
    std::vector<uint8_t> der(strlen(hex) / 2 + 2);
    int count = HexToBytes(der.data(), static_cast<int>(der.size()), hex);
    return importPublicKey(der.data(), static_cast<unsigned long>(count));
  }();
  return key;
}

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "archive_fuzz: %s\n", what);
  abort();
}

// Only the destination, the sentinel file and the copy of the input that the entry walk reads may
// exist in the scratch folder.
void CheckScratchFolder() {
  DIR* folder = opendir(fuzz::WorkFolder().c_str());
  if (folder == nullptr) Fail("the scratch folder cannot be listed");
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "dest") == 0 ||
        strcmp(name, "beside") == 0 || strcmp(name, "tail") == 0) {
      continue;
    }
    fprintf(stderr, "unexpected entry beside the destination: %s\n", name);
    Fail("an archive wrote outside its destination");
  }
  closedir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  // No unpack200 exists at this path, so a Packed entry's conversion fails after its spawn.
  snprintf(unpack200Path, sizeof unpack200Path, "%s/no-unpack200", fuzz::WorkFolder().c_str());
  fuzz::WriteWholeFile(Sentinel(), "sentinel", 8);
  if (getenv("TESSARIN_FUZZ_ARCHIVE_KEY") != nullptr && FuzzKey() == nullptr) {
    Fail("the archive key does not import");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (8u << 20)) return 0;
  const int mode = data[0] % 3;
  const uint8_t* bytes = data + 1;
  const int32_t count = static_cast<int32_t>(size - 1);

  // The whole input sits in the buffer before the reader starts, so no feeder thread is needed.
  RingBuffer* input = RingBuffer_create(kInputId, count > 0 ? count : 1);
  if (RingBuffer_write(input, bytes, count) != count) Fail("the input buffer refused the input");
  RingBuffer_close(input);

  const std::string destination = Destination();
  mkdir(destination.c_str(), 0755);
  if (mode == 0) {
    // The launcher walks the same entries in its own file before it unpacks any of them.
    static const std::string tail = fuzz::WorkFolder() + "/tail";
    fuzz::WriteWholeFile(tail, bytes, static_cast<size_t>(count));
    int whole = CountWholeTailEntries(tail.c_str(), 0, -1, kMostSingleEntries);
    if (whole < 0 || whole > kMostSingleEntries) Fail("the entry walk counted out of bounds");
  }
  archivePublicKey = mode == 2 ? FuzzKey() : nullptr;
  fuzz::RunTrapped([&] {
    if (mode == 0) {
      for (int i = 0; i < kMostSingleEntries; ++i) {
        if (Unarchiver_extractSingleEntry(input, destination.c_str()) != 0) break;
      }
    } else {
      Unarchiver_extractArchive(input, destination.c_str());
    }
  });
  archivePublicKey = nullptr;
  delete input;

  CheckScratchFolder();
  struct stat st;
  if (stat(Sentinel().c_str(), &st) != 0 || st.st_size != 8) Fail("the sentinel file changed");
  if (lstat(destination.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    Fail("the destination is no longer a folder");
  }
  if (fuzz::TreeHasLink(destination)) Fail("an archive made a symbolic link");
  // Everything an extraction made is in the record: rolling back leaves no trace of it.
  RollBackDestination(destination.c_str());
  if (lstat(destination.c_str(), &st) == 0) {
    system(("find '" + destination + "' >&2").c_str());
    Fail("the roll-back left files behind");
  }
  return 0;
}
