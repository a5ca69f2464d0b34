// An update of a JRE by the native updater against the standard tools doing the same transfer and
// unpacking. The payload is the jlink JRE image of the download benchmark (about 70 MB as a tar),
// published as version 18 of the JRE "jre" on an update server served by nginx from 127.0.0.1.
// In one run, side by side and interleaved, it times
//   curl -s URL | xz -dc | tar x    (the standard tools: transfer, decompression, unpacking)
//   tessarin-updater <properties>   (the whole update on a master folder holding JRE 17: version
//                                    files, signed download, verification and unpacking, the JRE
//                                    set-up with its class data sharing dump, flush, rename)
// and, from the updater's own log, the part that matches what the tools do (from the archive's
// request to the end of its extraction, signature check included). Goal: that part within 1.10x
// of the tools, and the updater's own peak memory under 24 MB (its log reports its ru_maxrss; the
// class data dump is a java child of its own and not counted). The payload is cached in the build
// folder.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_pipeline.h"
#include "jre_payload.h"
#include "support/nginx_server.h"
#include "support/offline_fixtures.h"
#include "support/archive_fixtures.h"
#include "support/test_support.h"
#include "support/updater_fixtures.h"
#include "trust/update_metadata.h"
#include "update_files.h"

namespace {

const char kCacheName[] = "bench-cache/update-v1";
const char kArchiveName[] = "Tessarin-jre-18-archive.p2.l2";
const char kApp[] = "BenchApp";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// A master folder as a launcher leaves it: updater 1, application 1, JRE 17; and the launch
// properties file of a start. Returns the properties file's path, "" on failure.
std::string MakeMaster(const std::string& master, const std::string& url,
                       const std::string& key_hex) {
  const std::string updater = master + "/Tessarin-Tessarin-1-complete";
  const std::string jre = master + "/Tessarin-jre-17-complete";
  if (!testsupport::MakeDirs(updater + "/unrestricted") ||
      !testsupport::MakeDirs(master + "/logs") || !testsupport::MakeDirs(master + "/TSApps") ||
      !testsupport::MakeDirs(master + "/Tessarin-" + std::string(kApp) + "-1-complete") ||
      !testsupport::WriteFile(updater + "/TessarinLaunch", "launch") ||
      !testsupport::MakeDirs(jre + "/bin") || !testsupport::MakeDirs(jre + "/lib") ||
      !testsupport::WriteFile(jre + "/bin/java", "#!/bin/sh\n", 0755) ||
      !testsupport::WriteFile(jre + "/lib/modules", "modules")) {
    return "";
  }
  std::string properties;
  for (const std::string& field :
       {std::string("tsstat_app_dir"), updater, std::string("tsstat_app_name"), std::string(kApp),
        std::string("tsstat_jre_name"), std::string("jre"), std::string("tsstat_update_url"), url,
        std::string("tsstat_tssig_public_key"), key_hex, std::string("tsstat_install_type"),
        std::string("perm_user"), std::string("tsdyna_update_check_interval"), std::string("0")}) {
    if (!properties.empty()) properties.push_back('\0');
    properties += field;
  }
  const std::string path = updater + "/unrestricted/TSLaunchProperties-bench";
  return testsupport::WriteFile(path, properties) ? path : "";
}

// The milliseconds the log's lines took from the line starting with `from` up to and including
// the first line starting with `to` after it (each line's prefix is the time since the line
// before). -1 when either is missing.
double LoggedSpanSeconds(const std::string& log, const std::string& from, const std::string& to) {
  long total = 0;
  bool inside = false;
  for (const std::string& line : testsupport::SplitLines(log)) {
    if (line.size() < 10 || line[0] != '+') continue;
    const std::string message = line.substr(10);
    if (inside) {
      total += strtol(line.c_str() + 1, nullptr, 10);
      if (message.rfind(to, 0) == 0) return total / 1000.0;
    } else if (message.rfind(from, 0) == 0) {
      inside = true;
    }
  }
  return -1;
}

// A number the updater's last line gives after label ("; peak memory " in KB, "processor time "
// in ms); -1 without it.
long LoggedFigure(const std::string& log, const char* label) {
  size_t at = log.find(label);
  return at == std::string::npos ? -1 : strtol(log.c_str() + at + strlen(label), nullptr, 10);
}

// The server's signed metadata, made afresh by the test key, which the install trusts (its hex in
// *key_hex). The payload's archive was signed by a key made with it, of which only the public half
// is kept: the metadata names it in archive_key. The updater and the application are current
// (metadata without archives).
bool SignMetadata(const std::string& cache, std::string* key_hex, std::string* error) {
  UpdateMetadata jre;
  std::string text;
  if (!ExportPublicKeyHex(testsupport::TestSigningKey(), key_hex, error) ||
      !DescribeArchive("jre", "18", cache + "/" + kArchiveName, time(nullptr), 24 * 3600, &jre,
                       error)) {
    return false;
  }
  jre.archive_key = Hex(testsupport::ReadFile(cache + "/public.der"));
  return MakeMetadataFile(jre, testsupport::TestSigningKey(), &text, error) &&
         testsupport::WriteFile(cache + "/" + MetadataFileName("jre"), text) &&
         updatertest::PublishMetadataOnly(cache, "Tessarin", "1", error) &&
         updatertest::PublishMetadataOnly(cache, kApp, "1", error);
}

}  // namespace

int main(int, char** argv) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  setenv("TESSARIN_UPDATER_MAX_DELAY_MS", "0", 1);
  const std::string cache = testsupport::BuildDir() + "/" + kCacheName;
  bool built = false;
  auto publish = [&] {
    return testsupport::WriteFile(cache + "/Tessarin-jre-version.txt", "18\n") &&
           testsupport::WriteFile(cache + "/Tessarin-Tessarin-version.txt", "1\n") &&
           testsupport::WriteFile(cache + "/Tessarin-" + std::string(kApp) + "-version.txt", "1\n");
  };
  if (!PrepareJrePayload(cache, kArchiveName, &built, publish)) return 1;
  // A child's peak resident set starts from its parent's high-water mark (kept across exec), and
  // building the payload took this process far above what is measured: measure from a fresh copy.
  if (built) {
    const std::string self = SelfExecutable();
    if (self.empty()) return 1;
    execv(self.c_str(), argv);
    return 1;
  }
  int runs = getenv("UPDATE_BENCH_RUNS") ? atoi(getenv("UPDATE_BENCH_RUNS")) : 5;
  if (runs < 1) runs = 1;

  testsupport::NginxServer server(cache);
  if (!server.ok()) {
    fprintf(stderr, "nginx: %s\n", server.error().c_str());
    return 1;
  }
  const std::string updater = testsupport::BuildDir() + "/tessarin-updater";
  std::string key_hex, error;
  if (!SignMetadata(cache, &key_hex, &error)) {
    fprintf(stderr, "cannot sign the metadata: %s\n", error.c_str());
    return 1;
  }
  testsupport::TempDir scratch("tessarin-update-bench");

  Series tools{"curl -s | xz -dc | tar x"};
  Series whole{"updater: the whole update"};
  std::vector<double> comparable;
  std::vector<double> own_cpu;
  long peak_kb = 0;
  bool failed = false;
  for (int i = 0; i < runs; ++i) {
    const std::string tar_dest = scratch / "tar";
    testsupport::MakeDirs(tar_dest);
    tools.Add(RunPipeline({{"/usr/bin/curl", "-s", server.url() + "jre.tar.lzma"},
                           {"/usr/bin/xz", "-dc"},
                           {"/usr/bin/tar", "x", "-C", tar_dest}}));
    testsupport::RemoveTree(tar_dest);

    const std::string master = scratch / "Tessarin-BenchApp";
    const std::string properties = MakeMaster(master, server.url(), key_hex);
    if (properties.empty()) return 1;
    whole.Add(RunPipeline({{updater, properties}}));
    const std::string jre = master + "/Tessarin-jre-18-complete";
    std::vector<std::string> logs;
    for (const std::string& name : offlinetest::ListNames(master + "/logs")) logs.push_back(name);
    const std::string log = logs.empty() ? "" : testsupport::ReadFile(master + "/logs/" + logs[0]);
    double span = LoggedSpanSeconds(log, "[Updater] Downloading ", "[Streamer] [UnArchiver] Done.");
    long peak = LoggedFigure(log, "; peak memory ");
    own_cpu.push_back(LoggedFigure(log, "processor time ") / 1000.0);
    if (span < 0 || peak < 0 || !testsupport::PathExists(jre)) {
      fprintf(stderr, "the update failed:\n%s\n", log.c_str());
      failed = true;
      break;
    }
    comparable.push_back(span);
    peak_kb = std::max(peak_kb, peak);
    if (i == 0) {
      // What the updater adds to the image: the class data dump, its marker, its own folder.
      testsupport::RunResult diff =
          testsupport::RunProcess({"/usr/bin/diff", "-r", "-x", "classes*.jsa", "-x",
                                   "TessarinInUse", "-x", "unrestricted", cache + "/jre", jre});
      if (diff.exit_status != 0) {
        fprintf(stderr, "the installed JRE differs from the image:\n%s\n", diff.out.c_str());
        return 1;
      }
    }
    testsupport::RemoveTree(master);
  }
  printf(
      "payload: jlink JRE image, tar %.1f MB; jre.tar.lzma %.1f MB; .p2.l2 %.1f MB; %d runs, "
      "served by nginx from 127.0.0.1\n",
      FileSizeMb(cache + "/jre.tar"), FileSizeMb(cache + "/jre.tar.lzma"),
      FileSizeMb(cache + "/" + kArchiveName), runs);
  tools.Print();
  whole.Print();
  double part = MedianOf(comparable);
  printf("  %-34s %7.3f s (median; from the updater's log)\n", "updater: download, verify, unpack",
         part);
  double ratio = part / tools.Median();
  printf("  download+verify+unpack / tools: %.3f (goal <= 1.10) %s\n", ratio,
         ratio <= 1.10 ? "ok" : "MISSED");
  printf("  whole update / tools:           %.3f (adds the class data dump, flush and rename)\n",
         whole.Median() / tools.Median());
  // On a busy machine the wall times follow the processor time: the updater hashes every byte
  // (SHA-256 and Keccak-256) besides what the tools do, which only spare cores hide.
  printf("  cpu: tools %.3f s; updater's own %.3f s (median, the class data dump not counted)\n",
         tools.CpuMedian(), MedianOf(own_cpu));
  printf("  load average %s", testsupport::ReadFile("/proc/loadavg").c_str());
  printf("  updater's own peak memory:      %.1f MB (goal < 24 MB) %s\n", peak_kb / 1024.0,
         peak_kb / 1024.0 < 24 ? "ok" : "MISSED");
  return failed || tools.failed || whole.failed ? 1 : 0;
}
