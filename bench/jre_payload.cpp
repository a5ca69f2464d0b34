/*
 * Fills a cache folder by running external tools in sequence, then writes the "ready" stamp as the
 * last step, so a matching stamp means that everything before it succeeded. A failed step returns
 * false with no stamp in place, and the next call starts over.
 */
#include "jre_payload.h"

#include <cstdio>
#include <vector>

#include "archive_writer.h"
#include "bench_pipeline.h"
#include "signing.h"
#include "support/test_support.h"

namespace {

// The modules give a JRE of about 70 MB.
const char kModules[] =
    "java.base,java.logging,java.xml,java.naming,java.sql,java.management,jdk.unsupported,"
    "jdk.crypto.ec,java.scripting,java.net.http";

}  // namespace

bool PrepareJrePayload(const std::string& cache, const std::string& archive_name, bool* built,
                       const std::function<bool()>& finish) {
  // java prints its version to standard error, hence version.err in the stamp.
  testsupport::RunResult version = testsupport::RunProcess({"/usr/bin/java", "-version"});
  // "ready" holds the recipe: a different module list or JDK builds anew.
  std::string stamp = std::string(kModules) + "\n" + version.err;
  *built = false;
  if (testsupport::ReadFile(cache + "/ready") == stamp) return true;
  *built = true;
  printf("Building the payload in %s (jlink, xz -6 and our encoder: a few minutes, once)...\n",
         cache.c_str());
  fflush(stdout);
  // This also drops the old stamp, and jlink refuses an output folder that already exists.
  testsupport::RemoveTree(cache);
  if (!testsupport::MakeDirs(cache)) return false;
  if (!RunToCompletion({"/usr/bin/jlink", "--add-modules", kModules, "--output", cache + "/jre"}) ||
      !RunToCompletion({"/usr/bin/tar", "cf", cache + "/jre.tar", "-C", cache, "jre"}) ||
      !RunToCompletion({"/usr/bin/xz", "--format=lzma", "--lzma1=preset=6,dict=8MiB", "--keep",
                        "--force", cache + "/jre.tar"})) {
    return false;
  }
  // Each build makes a new key, so public.der matches only the archive packed here.
  SigningKey key;
  std::string error;
  std::vector<uint8_t> der;
  if (!GenerateSigningKey(&key, &error) || !ExportPublicKeyDer(key, &der, &error) ||
      !testsupport::WriteFile(cache + "/public.der", std::string(der.begin(), der.end())) ||
      !PackFolderToCompressedArchive(cache + "/jre", &key, cache + "/" + archive_name, &error)) {
    fprintf(stderr, "packing failed: %s\n", error.c_str());
    return false;
  }
  // Runs before the stamp is written, so a failing finish also forces a rebuild next time.
  if (finish && !finish()) return false;
  return testsupport::WriteFile(cache + "/ready", stamp);
}
