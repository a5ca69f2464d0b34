// Fuzz target: the plain-file field readers as the launch reads them. The first input byte picks
// the file: the launch file "TessarinLaunch" (every stage of it, versions 2 to 6) or the LSO file
// of remembered JVM options; the rest is the file's content.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "launch/launch_file.h"
#include "launch/launch_list.h"
#include "launch/launch_properties.h"
#include "tail/property_block.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  g_launch_retry_pause_ms = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string path = fuzz::WorkFolder() + "/fields";
  fuzz::WriteWholeFile(path, data + 1, size - 1);
  if (data[0] % 2 == 0) {
    LaunchFileContents contents;
    ReadLaunchFile(path.c_str(), &contents);
  } else {
    // A small block, so that long option lists also meet a full block.
    PropertyBlock* block = CreatePropertyBlock(4096);
    LaunchList options("JVM options");
    readLsoOptions(path.c_str(), &options, block);
    DestroyPropertyBlock(block);
  }
  return 0;
}
