#include "core/diagnostics.h"

#include <cstdio>
#include <cstdlib>

#include "core/phases.h"

void ExtractTest() { PhaseNotAvailable("extract test"); }
void DownloadAndExtractTest(const char*) { PhaseNotAvailable("download and extract test"); }
void DownloadTest(const char*) { PhaseNotAvailable("download test"); }

void TestMacosArch() {
  printf("INTEL\n");
  fflush(stdout);
  exit(0);
}

void TestSplash() { PhaseNotAvailable("splash test"); }
