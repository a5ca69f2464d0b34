// Download-and-install speed and memory on a realistic payload: a JRE image made with jlink from
// the system JDK (about 70 MB as a tar), served from 127.0.0.1 by the test HTTP server, once as
// one of our signed .p2.l2 archives and once as a tar compressed to .lzma with xz. In one run,
// side by side and interleaved, it times
//   curl -s URL -o /dev/null                  (the transfer alone: the floor)
//   curl -s URL | xz -dc | tar x              (the standard tools doing the whole job)
//   the launcher's path: Streamer_downloadAndExtract, i.e. libcurl on its transfer thread, the
//   UnLZMAer, and the Unarchiver writing, hashing (SHA-256 + Keccak-256) and verifying
// Goals: ours within 1.10x of curl | xz -dc | tar x, and peak memory under 24 MB. Our download
// runs in a fresh child process (this executable again, with --download-child) so that its peak
// resident set (ru_maxrss) is its own. The payload is built once and cached in the build folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/streamer.h"
#include "bench_pipeline.h"
#include "jre_payload.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "tail/public_key.h"

namespace {

// The cache folder's name changes with the payload's recipe.
const char kCacheName[] = "bench-cache/download-v1";
const char kArchiveName[] = "Tessarin-jre-17-archive.p2.l2";

// The launcher's path in this process: the download composition with its signature check.
int DownloadChild(const char* url, const char* destination, const char* public_key_file) {
  std::string der = testsupport::ReadFile(public_key_file);
  archivePublicKey = importPublicKey(reinterpret_cast<const uint8_t*>(der.data()),
                                     static_cast<unsigned long>(der.size()));
  if (archivePublicKey == nullptr) return 2;
  return Streamer_downloadAndExtract(url, destination) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--download-child") == 0) {
    return DownloadChild(argv[2], argv[3], argv[4]);
  }
  // Both sides talk to 127.0.0.1 directly, whatever proxy the shell names.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  const std::string cache = testsupport::BuildDir() + "/" + kCacheName;
  bool built = false;
  if (!PrepareJrePayload(cache, kArchiveName, &built)) return 1;
  const std::string self = SelfExecutable();
  if (self.empty()) return 1;
  // A spawned child's peak resident set starts from its parent's high-water mark (the memory is
  // shared until exec), and building the payload took this process's far above what is measured:
  // measure from a fresh copy instead.
  if (built) {
    execv(self.c_str(), argv);
    return 1;
  }
  int runs = getenv("DOWNLOAD_BENCH_RUNS") ? atoi(getenv("DOWNLOAD_BENCH_RUNS")) : 5;
  if (runs < 1) runs = 1;

  testsupport::HttpServer server(cache);
  if (!server.ok()) return 1;
  const std::string lzma_url = server.url() + "jre.tar.lzma";
  const std::string our_url = server.url() + kArchiveName;
  testsupport::TempDir scratch("tessarin-download-bench");

  Series transfer{"curl -s > /dev/null"};
  Series tools{"curl -s | xz -dc | tar x"};
  Series ours{"ours: download, signed .p2.l2"};
  for (int i = 0; i < runs; ++i) {
    transfer.Add(RunPipeline({{"/usr/bin/curl", "-s", "-o", "/dev/null", lzma_url}}));
    std::string tar_dest = scratch / "tar";
    testsupport::MakeDirs(tar_dest);
    tools.Add(RunPipeline({{"/usr/bin/curl", "-s", lzma_url},
                           {"/usr/bin/xz", "-dc"},
                           {"/usr/bin/tar", "x", "-C", tar_dest}}));
    testsupport::RemoveTree(tar_dest);
    std::string our_dest = scratch / "ours";
    testsupport::MakeDirs(our_dest);
    ours.Add(RunPipeline({{self, "--download-child", our_url, our_dest, cache + "/public.der"}}));
    if (i == 0) {
      testsupport::RunResult diff =
          testsupport::RunProcess({"/usr/bin/diff", "-r", cache + "/jre", our_dest});
      if (diff.exit_status != 0) {
        fprintf(stderr, "our download differs from the JRE image:\n%s\n", diff.out.c_str());
        return 1;
      }
    }
    testsupport::RemoveTree(our_dest);
  }

  printf(
      "payload: jlink JRE image, tar %.1f MB; jre.tar.lzma %.1f MB; .p2.l2 %.1f MB; %d runs, "
      "served from 127.0.0.1\n",
      FileSizeMb(cache + "/jre.tar"), FileSizeMb(cache + "/jre.tar.lzma"),
      FileSizeMb(cache + "/" + kArchiveName), runs);
  for (const Series* s : {&transfer, &tools, &ours}) s->Print();
  double ratio = ours.Median() / tools.Median();
  double peak_mb = ours.peak_kb / 1024.0;
  printf("  ours / curl | xz -dc | tar x: %.3f (goal <= 1.10) %s\n", ratio,
         ratio <= 1.10 ? "ok" : "MISSED");
  // Hashing runs beside decompression on another core; on a busy machine it cannot hide there.
  printf("  cpu ours / curl | xz | tar:   %.3f; load average %s", ours.CpuMedian() / tools.CpuMedian(),
         testsupport::ReadFile("/proc/loadavg").c_str());
  printf("  our peak memory:              %.1f MB (goal < 24 MB) %s\n", peak_mb,
         peak_mb < 24 ? "ok" : "MISSED");
  return ours.failed || transfer.failed || tools.failed ? 1 : 0;
}
