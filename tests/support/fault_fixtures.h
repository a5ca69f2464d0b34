// Fixtures of the fault-injection tests: content hashes of the versioned folders of a master
// folder, the check that a fault left the previous install whole and no half-filled folder
// behind, a repeatable set of kill points, a small tmpfs mount, and the tally of faults injected
// and survived. Test code only; main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace faulttest {

// Name -> SHA-256 (hex) of every "-complete" folder in master: relative paths, kinds and file
// bytes in sorted order. Left out are what a launch adds to a finished folder (its "unrestricted"
// folder, which receives launch properties files) and the JRE version probe that a download
// leaves in the updater folder.
using FolderHashes = std::map<std::string, std::string>;
FolderHashes CompleteFolderHashes(const std::string& master);

// What is wrong after a fault, "" when nothing: every folder of before is still there with the
// same hash, and every other "-complete" folder is whole, that is, equal to the same folder of a
// clean install (reference). A "-complete" folder unknown to both is reported as well.
std::string CheckAfterFault(const FolderHashes& before, const FolderHashes& reference,
                            const std::string& master);

// count kill delays in [0, upper_ms), the same for a given seed on every machine.
std::vector<int> KillPoints(uint32_t seed, int count, int upper_ms);

// How many kill points a test uses: TESSARIN_FAULT_KILLS when set (the longer run), else
// default_count.
int KillPointCount(int default_count);

// A tmpfs of the given size mounted on folder, unmounted when the object goes away. ok() is
// false where mounting is not allowed.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& folder, uint64_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool ok() const { return mounted_; }
  // Changes the size of the mounted file system (to let the next run through).
  bool Resize(uint64_t bytes);

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Bytes used by the files under folder.
uint64_t TreeBytes(const std::string& folder);

// Faults injected and survived by this test process, printed as
// "[FaultTally] faults injected / survived: N / M" when the process ends.
void CountFault(bool survived);

}  // namespace faulttest
