// The cost of writing a wrapped executable whose every tail byte passes the marker guard (which
// refuses a marker anywhere in the tail): WriteWrappedExecutable of the launcher and a 200 MB
// payload, against "cat launcher payload | dd of=out" doing the same copy in the same run. Goal:
// at most 1.2 times. Runs in a temporary folder; no root needed.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_pipeline.h"
#include "support/test_support.h"
#include "tail_writer.h"

namespace {

constexpr int kRuns = 7;
constexpr size_t kPayloadBytes = 200u << 20;

}  // namespace

int main() {
  testsupport::TempDir dir("tessarin-bench-tail-write");
  const std::string payload = dir / "payload";
  if (!WriteVariedBytes(payload, kPayloadBytes)) {
    fprintf(stderr, "cannot write %s\n", payload.c_str());
    return 1;
  }
  TailEntry entry;
  entry.path = "Tessarin-jre-1-archive.p2.l2";
  entry.data_file = payload;
  const std::string launcher = testsupport::LauncherPath();

  Series guarded("WriteWrappedExecutable (guarded)");
  Series plain("cat launcher payload | dd of=out");
  for (int run = 0; run < kRuns; ++run) {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    std::string error;
    bool ok = WriteWrappedExecutable(launcher, {}, {entry}, {{"jre_name", "jre"}}, dir / "exe",
                                     &error);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const struct rusage& u) {
      return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    m.cpu_seconds = cpu(after) - cpu(before);
    m.peak_kb = after.ru_maxrss;
    m.status = ok ? 0 : 1;
    if (!ok) fprintf(stderr, "%s\n", error.c_str());
    guarded.Add(m);
    plain.Add(RunPipeline({{"/bin/cat", launcher, payload},
                           {"/bin/dd", "of=" + dir / "copy", "bs=1M", "status=none"}}));
  }
  printf("writing a wrapped executable with a 200 MB tail, %d runs each:\n", kRuns);
  guarded.Print();
  plain.Print();
  printf("  ratio (median): %.2f (goal: at most 1.2)\n", guarded.Median() / plain.Median());
  return guarded.failed || plain.failed ? 1 : 0;
}
