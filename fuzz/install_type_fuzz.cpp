// Fuzz target: the install type that the entry point reads from the launcher's own tail to decide
// whether a start is elevated, against the static property phase that reads the same file later.
// The input is everything between the tail marker and a well-formed Params block. Aborts when the
// two disagree: one sees an install type the other does not, or another one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/own_install_type.h"
#include "core/phases.h"
#include "core/run_state.h"
#include "fuzz_support.h"
#include "tail/markers.h"
#include "tail/property_block.h"
#include "tail/public_key.h"

namespace {

void FreeState(RunState& state) {
  char** fields[] = {&state.fields.app_name,
                     &state.fields.app_version,
                     &state.fields.jre_version,
                     &state.fields.gu_version,
                     &state.fields.min_splash_ms,
                     &state.fields.public_key,
                     &state.fields.can_override_splash,
                     &state.fields.install_type,
                     &state.fields.silent_parameter,
                     &state.fields.required_java_version,
                     &state.fields.update_url,
                     &state.fields.skip_system_jre,
                     &state.fields.repair_parameter,
                     &state.fields.reinstall_parameter};
  for (char** field : fields) free(*field);
  DestroyPropertyBlock(state.properties);
}

std::string ParamsBlock() {
  std::string marker(kParamsMarkerLength, '\0');
  AssembleParamsMarker(reinterpret_cast<uint8_t*>(marker.data()));
  return marker + std::string(kParamsRegionSize, '\0') +
         std::string(marker.rbegin(), marker.rend());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::WorkFolder() + "/wrapped";
  static const std::string params = ParamsBlock();
  std::string file(kTailMarkerLength, '\0');
  AssembleTailMarker(reinterpret_cast<uint8_t*>(file.data()));
  file.append(reinterpret_cast<const char*>(data), size);
  const int64_t params_start = static_cast<int64_t>(file.size());
  file += params;
  fuzz::WriteWholeFile(path, file.data(), file.size());

  std::string probed;
  const bool known = ReadTailInstallType(path.c_str(), &probed);

  RunState state;
  state.program_path = path.c_str();
  state.params_block_start = params_start;
  state.properties = CreatePropertyBlock();
  fuzz::RunTrapped([&state] { RunStaticPropertyPhase(state); });
  // The phase fills each field as it reads it, and ends the run at the first it refuses.
  const char* read = state.fields.install_type;
  if (known != (read != nullptr) || (read != nullptr && probed != read)) {
    fprintf(stderr, "install type probed %s '%s', read by the run %s '%s'\n",
            known ? "as" : "as unknown", probed.c_str(), read != nullptr ? "as" : "as unknown",
            read != nullptr ? read : "");
    abort();
  }

  if (archivePublicKey != nullptr) {
    rsa_free(archivePublicKey);
    delete archivePublicKey;
    archivePublicKey = nullptr;
  }
  FreeState(state);
  return 0;
}
