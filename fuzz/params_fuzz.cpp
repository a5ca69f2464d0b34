// Fuzz target: the Params block as the dynamic property phase reads it (the pair count, names and
// values up to their sizes, and what the launcher does with each known property, the Base64
// splash image among them). The input is the start of the Params region; the rest of the region
// is padded the way the packing tool pads it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/phases.h"
#include "core/run_state.h"
#include "fuzz_support.h"
#include "tail/markers.h"
#include "tail/property_block.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kParamsRegionSize) return 0;
  static const std::string path = fuzz::WorkFolder() + "/wrapped";
  // Marker, region (the input, then the rising byte sequence the packing tool pads with), and
  // the marker reversed as the trailer.
  std::string marker(kParamsMarkerLength, '\0');
  AssembleParamsMarker(reinterpret_cast<uint8_t*>(marker.data()));
  std::string file = "\x7f" "ELF" + marker;
  file.append(reinterpret_cast<const char*>(data), size);
  uint8_t next = size > 0 ? static_cast<uint8_t>(data[size - 1] + 1) : 0;
  for (size_t i = size; i < kParamsRegionSize; ++i) file.push_back(static_cast<char>(next++));
  file.append(marker.rbegin(), marker.rend());
  fuzz::WriteWholeFile(path, file.data(), file.size());

  RunState state;
  state.program_path = path.c_str();
  fuzz::RunTrapped([&state] { RunDynamicPropertyPhase(state); });

  free(state.dynamic_update_url);
  free(state.splash_image);
  DestroyPropertyBlock(state.properties);
  return 0;
}
