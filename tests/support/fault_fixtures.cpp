/*
 * Fingerprints the "-complete" folders of a master folder and compares the fingerprints after a
 * fault, next to helpers for kill delays, a size-limited tmpfs, disk usage and a fault tally.
 * CompleteFolderHashes runs each folder through HashTree into one SHA-256. CheckAfterFault needs
 * one such map taken before the fault and one from a reference install, and computes the current
 * one itself. The tally is a single object per process, updated without a lock and printed when it
 * is destroyed at exit.
 */
#include "support/fault_fixtures.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "support/test_support.h"

namespace faulttest {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sorted because readdir's order is arbitrary and would make equal trees hash differently. A
// folder that cannot be opened gives an empty list, like an empty folder.
std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void HashTree(hash_state* hash, const std::string& root, const std::string& relative) {
  for (const std::string& name : SortedNames(relative.empty() ? root : root + "/" + relative)) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    // Compares the whole relative path, so only entries at the top of the folder are left out;
    // "conf/unrestricted" is still hashed.
    if (path == "unrestricted" || path == "Tessarin-jre-version.txt") continue;
    struct stat st;
    if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
    std::string record;
    if (S_ISDIR(st.st_mode)) {
      record = "D " + path + '\0';
    } else if (S_ISREG(st.st_mode)) {
      std::string bytes = testsupport::ReadFile(root + "/" + path);
      // The NULs and the byte count keep the fields apart, so file contents cannot pass for the
      // start of another record.
      record = "F " + path + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
    } else {
      // Links and special files count by path alone; lstat does not follow a link, so its target
      // plays no part.
      record = "O " + path + '\0';
    }
    sha256_process(hash, reinterpret_cast<const unsigned char*>(record.data()),
                   static_cast<unsigned long>(record.size()));
    if (S_ISDIR(st.st_mode)) HashTree(hash, root, path);
  }
}

struct Tally {
  int injected = 0;
  int survived = 0;
  ~Tally() {
    if (injected > 0) {
      printf("[FaultTally] faults injected / survived: %d / %d\n", injected, survived);
      fflush(stdout);
    }
  }
};
Tally tally;

}  // namespace

FolderHashes CompleteFolderHashes(const std::string& master) {
  FolderHashes hashes;
  for (const std::string& name : SortedNames(master)) {
    if (!EndsWith(name, "-complete")) continue;
    hash_state hash;
    sha256_init(&hash);
    HashTree(&hash, master + "/" + name, "");
    unsigned char digest[32];
    sha256_done(&hash, digest);
    // 64 digits and a NUL: each snprintf writes two digits and a NUL that the next one overwrites,
    // the last landing in hex[64].
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    hashes[name] = hex;
  }
  return hashes;
}

std::string CheckAfterFault(const FolderHashes& before, const FolderHashes& reference,
                            const std::string& master) {
  FolderHashes now = CompleteFolderHashes(master);
  std::string problems;
  for (const auto& [name, hash] : before) {
    auto it = now.find(name);
    if (it == now.end()) {
      problems += "previous folder gone: " + name + "\n";
    } else if (it->second != hash) {
      problems += "previous folder changed: " + name + "\n";
    }
  }
  for (const auto& [name, hash] : now) {
    // Judged above against its earlier hash; reference decides only about folders that are new.
    if (before.count(name) > 0) continue;
    auto it = reference.find(name);
    if (it == reference.end()) {
      problems += "unexpected folder: " + name + "\n";
    } else if (it->second != hash) {
      problems += "half-filled folder: " + name + "\n";
    }
  }
  return problems;
}

// Takes each raw number modulo upper_ms: with 500, a draw of 1234 gives 234. An upper_ms below 1
// counts as 1, which avoids dividing by zero and makes every point 0. Points are unsorted and may
// repeat.
std::vector<int> KillPoints(uint32_t seed, int count, int upper_ms) {
  std::mt19937 generator(seed);
  std::vector<int> points;
  for (int i = 0; i < count; ++i) {
    // mt19937's output is fixed by the standard; the distributions' are not, so no distribution.
    points.push_back(static_cast<int>(generator() % static_cast<uint32_t>(std::max(upper_ms, 1))));
  }
  return points;
}

int KillPointCount(int default_count) {
  // atoi gives 0 for text that is no number, so such a value falls back to default_count, as zero
  // and negative ones do.
  const char* text = getenv("TESSARIN_FAULT_KILLS");
  int count = text != nullptr ? atoi(text) : 0;
  return count > 0 ? count : default_count;
}

TmpfsMount::TmpfsMount(const std::string& folder, uint64_t bytes) : folder_(folder) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH takes the mount away even while files on it are open, where a plain unmount would
  // fail as busy.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool TmpfsMount::Resize(uint64_t bytes) {
  std::string options = "size=" + std::to_string(bytes);
  // A remount keeps the files and changes the limit; the flags are given again because a remount
  // sets them anew.
  return mounted_ && mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                           options.c_str()) == 0;
}

uint64_t TreeBytes(const std::string& folder) {
  uint64_t total = 0;
  for (const std::string& name : SortedNames(folder)) {
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // st_blocks counts units of 512 bytes, so this is allocated space, not file length: a 1-byte
    // file in a 4096-byte block adds 4096.
    total += static_cast<uint64_t>(st.st_blocks) * 512;
    if (S_ISDIR(st.st_mode)) total += TreeBytes(path);
  }
  return total;
}

void CountFault(bool survived) {
  ++tally.injected;
  if (survived) ++tally.survived;
}

}  // namespace faulttest
