// Extraction speed and memory on a realistic payload: a JRE image made with jlink from the system
// JDK (about 70 MB as a tar), packed once as one of our signed .p2.l2 archives and once as a tar
// compressed to .lzma with xz. In one run, side by side and interleaved, it times
//   xz -dc jre.tar.lzma > /dev/null          (decompression alone: the floor)
//   xz -dc jre.tar.lzma | tar x              (the standard tools doing the whole job)
//   the launcher's path: the .p2.l2 as a tail entry read by a FileReader thread, unpacked in
//   single-entry mode, decompressed, hashed (SHA-256 + Keccak-256), written and verified
// Goals: ours within 1.10x of xz -dc alone, and peak memory under 24 MB. Our extraction runs in a
// fresh child process (this executable again, with --extract-child) so that its peak resident
// set (ru_maxrss) is its own. The payload is built once and cached in the build folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/unarchiver.h"
#include "bench_pipeline.h"
#include "jre_payload.h"
#include "support/test_support.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"
#include "tail/tail_stream.h"

namespace {

// The cache folder's name changes with the payload's recipe.
const char kCacheName[] = "bench-cache/extract-v1";

// The launcher's path in this process: the tail stream, one entry, the nested pipeline.
int ExtractChild(const char* tail_file, const char* destination, const char* public_key_file) {
  std::string der = testsupport::ReadFile(public_key_file);
  archivePublicKey = importPublicKey(reinterpret_cast<const uint8_t*>(der.data()),
                                     static_cast<unsigned long>(der.size()));
  if (archivePublicKey == nullptr) return 2;
  FILE* file = fopen(tail_file, "rbe");
  if (file == nullptr) return 2;
  RingBuffer* tail = Streamer_readFile(file);
  if (Unarchiver_extractSingleEntry(tail, destination) != 0) return 3;
  RingBuffer_close(tail);
  return 0;
}

// tail.bin: the signed archive as one tail entry, written by streaming so that this process
// stays small (see main).
bool WriteTailEntry(const std::string& cache) {
  struct stat st;
  if (stat((cache + "/jre.p2.l2").c_str(), &st) != 0) return false;
  std::string header =
      std::string("0") + '\0' + "jre.p2.l2" + '\0' + std::to_string(st.st_size) + '\0';
  if (!testsupport::WriteFile(cache + "/tail.bin", header)) return false;
  FILE* in = fopen((cache + "/jre.p2.l2").c_str(), "rbe");
  FILE* out = fopen((cache + "/tail.bin").c_str(), "abe");
  bool ok = in != nullptr && out != nullptr;
  std::vector<char> chunk(1 << 20);
  size_t got;
  while (ok && (got = fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    ok = fwrite(chunk.data(), 1, got, out) == got;
  }
  if (in != nullptr) fclose(in);
  if (out != nullptr && fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--extract-child") == 0) {
    return ExtractChild(argv[2], argv[3], argv[4]);
  }
  const std::string cache = testsupport::BuildDir() + "/" + kCacheName;
  bool built = false;
  if (!PrepareJrePayload(cache, "jre.p2.l2", &built, [&] { return WriteTailEntry(cache); })) {
    return 1;
  }
  const std::string self = SelfExecutable();
  if (self.empty()) return 1;
  // A spawned child's peak resident set starts from its parent's high-water mark (the memory is
  // shared until exec), and building the payload took this process's far above what is measured:
  // measure from a fresh copy instead.
  if (built) {
    execv(self.c_str(), argv);
    return 1;
  }
  int runs = getenv("EXTRACT_BENCH_RUNS") ? atoi(getenv("EXTRACT_BENCH_RUNS")) : 5;
  if (runs < 1) runs = 1;

  testsupport::TempDir scratch("tessarin-extract-bench");
  const std::string lzma = cache + "/jre.tar.lzma";

  Series xz{"xz -dc > /dev/null"};
  Series xz_tar{"xz -dc | tar x"};
  Series ours{"ours: tail entry, signed .p2.l2"};
  for (int i = 0; i < runs; ++i) {
    xz.Add(RunPipeline({{"/usr/bin/xz", "-dc", lzma}}));
    std::string tar_dest = scratch / "tar";
    testsupport::MakeDirs(tar_dest);
    xz_tar.Add(RunPipeline({{"/usr/bin/xz", "-dc", lzma}, {"/usr/bin/tar", "x", "-C", tar_dest}}));
    testsupport::RemoveTree(tar_dest);
    std::string our_dest = scratch / "ours";
    testsupport::MakeDirs(our_dest);
    ours.Add(RunPipeline(
        {{self, "--extract-child", cache + "/tail.bin", our_dest, cache + "/public.der"}}));
    if (i == 0) {
      testsupport::RunResult diff =
          testsupport::RunProcess({"/usr/bin/diff", "-r", cache + "/jre", our_dest});
      if (diff.exit_status != 0) {
        fprintf(stderr, "our extraction differs from the JRE image:\n%s\n", diff.out.c_str());
        return 1;
      }
    }
    testsupport::RemoveTree(our_dest);
  }

  printf(
      "payload: jlink JRE image, tar %.1f MB; jre.tar.lzma %.1f MB; jre.p2.l2 %.1f MB; %d runs\n",
      FileSizeMb(cache + "/jre.tar"), FileSizeMb(lzma), FileSizeMb(cache + "/jre.p2.l2"), runs);
  for (const Series* s : {&xz, &xz_tar, &ours}) s->Print();
  double ratio = ours.Median() / xz.Median();
  double peak_mb = ours.peak_kb / 1024.0;
  printf("  ours / xz -dc:         %.3f (goal <= 1.10) %s\n", ratio,
         ratio <= 1.10 ? "ok" : "MISSED");
  printf("  ours / xz -dc | tar x: %.3f\n", ours.Median() / xz_tar.Median());
  // Hashing runs beside decompression on a second core; on a busy machine it cannot hide there.
  printf("  cpu ours / xz -dc:     %.3f; load average %s", ours.CpuMedian() / xz.CpuMedian(),
         testsupport::ReadFile("/proc/loadavg").c_str());
  printf("  our peak memory:       %.1f MB (goal < 24 MB) %s\n", peak_mb,
         peak_mb < 24 ? "ok" : "MISSED");
  return ours.failed || xz.failed || xz_tar.failed ? 1 : 0;
}
