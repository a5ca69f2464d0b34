// Fuzz target: the wrapper tail's fourteen static fields as the static property phase reads them
// (field sizes, the update URL rules, the switch names, the hex public key and its import). The
// input is everything behind the tail marker of a wrapped executable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/phases.h"
#include "core/run_state.h"
#include "fuzz_support.h"
#include "tail/property_block.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"
#include "tail/markers.h"

namespace {

void FreeState(RunState& state) {
  char** fields[] = {&state.fields.app_name, &state.fields.app_version, &state.fields.jre_version,
                     &state.fields.gu_version, &state.fields.min_splash_ms,
                     &state.fields.public_key, &state.fields.can_override_splash,
                     &state.fields.install_type, &state.fields.silent_parameter,
                     &state.fields.required_java_version, &state.fields.update_url,
                     &state.fields.skip_system_jre, &state.fields.repair_parameter,
                     &state.fields.reinstall_parameter};
  for (char** field : fields) free(*field);
  free(state.dynamic_update_url);
  DestroyPropertyBlock(state.properties);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::WorkFolder() + "/wrapped";
  std::string file(kTailMarkerLength, '\0');
  AssembleTailMarker(reinterpret_cast<uint8_t*>(file.data()));
  file.append(reinterpret_cast<const char*>(data), size);
  fuzz::WriteWholeFile(path, file.data(), file.size());

  RunState state;
  state.program_path = path.c_str();
  char switch_argument[] = "-silent";
  char* args[] = {switch_argument, nullptr};
  state.arg_count = 1;
  state.args = args;
  state.properties = CreatePropertyBlock();
  // Half the inputs run with a dynamic update URL, for the "D" field.
  if (size > 0 && (data[size - 1] & 1) != 0) {
    state.dynamic_update_url = static_cast<char*>(calloc(200000, 1));
    snprintf(state.dynamic_update_url, 200000, "http://127.0.0.1/dynamic");
  }
  fuzz::RunTrapped([&state] { RunStaticPropertyPhase(state); });

  if (archivePublicKey != nullptr) {
    rsa_free(archivePublicKey);
    delete archivePublicKey;
    archivePublicKey = nullptr;
  }
  FreeState(state);
  return 0;
}
