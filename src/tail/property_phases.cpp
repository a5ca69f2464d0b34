// The two property phases of the run flow: the Params block's dynamic properties, then the wrapper
// tail's fourteen static fields. Main thread only.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/phases.h"
#include "splash/splash.h"
#include "support/failure_reason.h"
#include "support/log.h"
#include "tail/codec.h"
#include "tail/field_reader.h"
#include "tail/markers.h"
#include "tail/properties.h"
#include "tail/property_block.h"
#include "tail/public_key.h"
#include "tail/ring_buffer.h"
#include "tail/tail_stream.h"

namespace {

constexpr int32_t kParamNameSize = 1024;
constexpr int32_t kParamValueSize = 200000;
// Values up to this many characters are logged whole; longer ones are cut to one less and "...".
constexpr size_t kLoggedValueLength = 100;
// A pair takes at least its two NULs, so a count above this cannot be held by the region.
constexpr long kMostPairs = static_cast<long>(kParamsRegionSize / 2);

const char kPlusLine[] = "++++++++++++++++++++++++++++++++++++++++++++++++\n";  // 48

// A damaged or truncated executable: say what is wrong and end the run.
[[noreturn]] __attribute__((format(printf, 1, 2))) void FailRun(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  SetFailureReason(kDamagedExecutableReason);
  LogError("%s", message);
  exit(1);
}

// A field the run cannot do without. The streams end where the file (or the Params region) ends,
// so a truncated block comes back as an absent field, never as a wait.
char* RequireField(RingBuffer* stream, const char* block, const char* label, int32_t size) {
  FieldStatus status = FieldStatus::kOk;
  char* field = ReadField(stream, label, size, nullptr, &status);
  if (field != nullptr) return field;
  if (status == FieldStatus::kTooLong) {
    FailRun("[Extractor] The %s is damaged: the field \"%s\" is longer than its %d bytes\n", block,
            label, size);
  }
  FailRun("[Extractor] The %s ends before the field \"%s\"\n", block, label);
}

// Padding read as pairs is the usual sign of a count larger than the pairs present; property
// names never hold control characters, and the padding always starts with one.
bool IsPropertyName(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
  }
  return true;
}

bool IsTrue(const char* value) { return strcmp(value, "true") == 0; }

void ApplySplashImage(RunState& state, const char* value) {
  size_t length = strlen(value);
  if (length <= 99) {
    LogLine("[DynProps] Splash Image is %s\n", value);
  } else {
    LogLine("[DynProps] Splash Image is %.99s...\n", value);
  }
  LogLine("[DynProps] Base64 decoding image...\n");
  int count = 0;
  uint8_t* image = Base64Decode(value, length, &count);
  free(state.splash_image);  // a later "splash_image" replaces an earlier one
  state.splash_image = image;
  state.splash_image_count = image != nullptr ? count : 0;
  LogLine("[DynProps] Decode complete [image size is %d]\n", state.splash_image_count);
}

// Seconds a start waits for another start's install. Only whole numbers from 1 to a day count: a
// wait of 0 would make every second start fail, and any other text is a mistake, not a wish.
void ApplyInstallLockWait(RunState& state, const char* value) {
  constexpr long kMaxWaitSeconds = 86400;
  char* end = nullptr;
  long seconds = strtol(value, &end, 10);
  if (end == value || *end != '\0' || seconds < 1 || seconds > kMaxWaitSeconds) {
    LogLine("[DynProps] Ignoring install_lock_wait '%s' (whole seconds from 1 to %ld)\n", value,
            kMaxWaitSeconds);
    return;
  }
  state.install_lock_wait_seconds = static_cast<int>(seconds);
  LogLine("[DynProps] Waiting at most %ld seconds for another install\n", seconds);
}

// The cap on a downloaded JRE, in whole MiB from 1 to 1 TiB; anything else is ignored, so a
// mistake never leaves the download without a cap or with one no JRE fits.
void ApplyJreDownloadMax(RunState& state, const char* value) {
  constexpr long long kMostMiB = 1LL << 20;
  char* end = nullptr;
  long long mib = strtoll(value, &end, 10);
  if (end == value || *end != '\0' || mib < 1 || mib > kMostMiB) {
    LogLine("[DynProps] Ignoring jre_download_max_mb '%s' (whole MiB from 1 to %lld)\n", value,
            kMostMiB);
    return;
  }
  state.jre_download_max_bytes = static_cast<uint64_t>(mib) << 20;
  LogLine("[DynProps] A downloaded JRE may have at most %lld MiB\n", mib);
}

// Applies the launcher's own meaning of a dynamic property. Takes ownership of value.
void ApplyDynamicProperty(RunState& state, const char* name, char* value) {
  if (strcmp(name, "update_url") == 0) {
    free(state.dynamic_update_url);
    state.dynamic_update_url = value;  // kept: it may become the effective update URL
    LogLine("[DynProps] Dynamic Update URL: %s\n", value);
    return;
  }
  if (strcmp(name, "match_versions") == 0) {
    state.match_versions = IsTrue(value);
  } else if (strcmp(name, "wrapper_autotest") == 0) {
    state.wrapper_autotest = true;  // whatever the value, "false" included
  } else if (strcmp(name, "show_no_ui") == 0) {
    if (IsTrue(value)) state.silent = true;
  } else if (strcmp(name, "repair") == 0) {
    if (IsTrue(value)) state.repair = true;
  } else if (strcmp(name, "reinstall") == 0) {
    if (IsTrue(value)) state.reinstall = true;
  } else if (strcmp(name, "splash_buffer") == 0) {
    if (value[0] != '\0') SetSplashMargin(ParseDecimal32(value));
  } else if (strcmp(name, "splash_image") == 0) {
    ApplySplashImage(state, value);
  } else if (strcmp(name, "install_lock_wait") == 0) {
    ApplyInstallLockWait(state, value);
  } else if (strcmp(name, "jre_download_max_mb") == 0) {
    ApplyJreDownloadMax(state, value);
  } else if (strcmp(name, "jre_name") == 0) {
    size_t length = strlen(value);
    // The JRE name names folders; a cut name would name the wrong one.
    if (length + 1 > sizeof state.jre_name) {
      FailRun("[DynProps] The JRE name from the Params block has %zu characters, more than the "
              "%zu a JRE name can have\n",
              length, sizeof state.jre_name - 1);
    }
    memcpy(state.jre_name, value, length + 1);
    LogLine("[DynProps] JRE name from dynamic launch properties is %s\n", state.jre_name);
  }
  free(value);
}

void LogDynamicParam(long index, const char* name, const char* value) {
  if (strlen(value) <= kLoggedValueLength) {
    LogLine("[DynProps] Dynamic Param %ld: %s=[%s]\n", index, name, value);
  } else {
    LogLine("[DynProps] Dynamic Param %ld: %s=[%.99s...]\n", index, name, value);
  }
}

void ImportSignatureKey(const char* hex) {
  if (hex[0] == '\0') {
    LogLine("[Extractor] Public key length %d (no public key)\n", 0);
    return;
  }
  size_t digits = strlen(hex);
  size_t capacity = digits / 2 + 2;
  uint8_t* der = static_cast<uint8_t*>(calloc(capacity, 1));
  if (der == nullptr) FailRun("[Extractor] Out of memory for the public key\n");
  int count = HexToBytes(der, static_cast<int>(capacity), hex);
  LogLine("[Extractor] Processed public key of length %d\n", count);
  LogLine("[Extractor] Hex: %s\n", hex);
  archivePublicKey = importPublicKey(der, static_cast<unsigned long>(count));
  free(der);
  // A handle that is not 0 exactly when a key was imported.
  uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(archivePublicKey));
  if (archivePublicKey != nullptr && handle == 0) handle = 1;
  LogLine("[Extractor] Public Key: %08X\n", handle);
}

}  // namespace

void RunDynamicPropertyPhase(RunState& state) {
  RingBuffer* params = OpenParamsStream(state.program_path, &state.params_block_start);
  LogLine("[Extractor] Found Params marker. Extracting now...\n");
  state.properties = CreatePropertyBlock();

  FieldStatus status = FieldStatus::kOk;
  long count = ReadNumberField(params, "Params Count", nullptr, &status);
  if (status == FieldStatus::kTooLong) {
    FailRun("[Extractor] The Params block is damaged: the field \"Params Count\" is longer than "
            "its 40 bytes\n");
  }
  if (status != FieldStatus::kOk) {
    FailRun("[Extractor] The Params block ends before the field \"Params Count\"\n");
  }
  if (count < 0 || count > kMostPairs) {
    FailRun("[Extractor] The Params block is damaged: its count of %ld pairs is not between 0 "
            "and %ld\n",
            count, kMostPairs);
  }

  LogLine("\n");
  LogLine("%s", kPlusLine);
  LogLine("+++ Processing %ld dynamic properties\n", count);
  LogLine("%s", kPlusLine);

  for (long i = 0; i < count; ++i) {
    char* name = RequireField(params, "Params block", "Param Name", kParamNameSize);
    if (!IsPropertyName(name)) {
      FailRun("[Extractor] The Params block is damaged: pair %ld of its %ld has no property name "
              "(it holds fewer pairs than its count)\n",
              i, count);
    }
    char* value = RequireField(params, "Params block", "Param Value", kParamValueSize);
    LogDynamicParam(i, name, value);
    AddDynamicProperty(state.properties, name, value);
    ApplyDynamicProperty(state, name, value);
    free(name);
  }

  // Nothing is read from the block after its pairs; its storage can serve the tail stream.
  RingBuffer_closeAndRecycle(params);
  LogSectionEnd("Processing dynamic properties");
  if (state.prepare_only) {
    LogLine("[Extractor] This is an elevated run purely to prepare an installation. Will not show "
            "UI or launch an app\n");
  }
  LogLine("\n");
}

void RunStaticPropertyPhase(RunState& state) {
  LogSectionStart("Extracting wrapper tail");
  int64_t tail_start = -1;
  state.tail = OpenTailStream(state.program_path, state.params_block_start, &tail_start);

  StaticFields& f = state.fields;
  const struct {
    char** slot;
    const char* label;
    int32_t size;  // NUL included
  } kFields[] = {
      {&f.app_name, "App Name", 1024},
      {&f.app_version, "App Version", 1024},
      {&f.jre_version, "JRE Version", 1024},
      {&f.gu_version, "GU Version", 1024},
      {&f.min_splash_ms, "Min Splash MS", 1024},
      {&f.public_key, "Signature Public Key", 8192},
      {&f.can_override_splash, "Can Override Splash", 1024},
      {&f.install_type, "Install Type", 1024},
      {&f.silent_parameter, "Silent Parameter", 1024},
      {&f.required_java_version, "Required Java Version", 1024},
      {&f.update_url, "Update URL", static_cast<int32_t>(kStaticUpdateUrlSize)},
      {&f.skip_system_jre, "Skip System JRE", 2},
      {&f.repair_parameter, "Repair Parameter", 20},
      {&f.reinstall_parameter, "Reinstall Parameter", 20},
  };
  // Each field is read whole up to its NUL, so the entries start just behind the last one.
  int64_t fields_length = 0;
  for (const auto& field : kFields) {
    *field.slot = RequireField(state.tail, "wrapper tail", field.label, field.size);
    fields_length += static_cast<int64_t>(strlen(*field.slot)) + 1;
  }
  state.tail_entries_start = tail_start + fields_length;

  if (f.required_java_version[0] != '\0') {
    LogLine("[Extractor] Required Java version %s\n", f.required_java_version);
  }
  if (f.skip_system_jre[0] != '\0') LogLine("[Extractor] Skipping System JRE\n");

  if (strcmp(f.update_url, "D") == 0) {
    // Same buffer, not a copy: the normalisation's "/" must reach every later user.
    state.effective_update_url = state.dynamic_update_url;
    if (state.dynamic_update_url != nullptr) {
      LogLine("[Extractor] Will use Dynamic Update URL: %s\n", state.dynamic_update_url);
    } else {
      LogLine("[Extractor] WARNING - The Update URL is D but the Params block has no update_url: "
              "there is no update URL\n");
    }
  } else {
    state.effective_update_url = f.update_url;
    LogLine("[Extractor] Will use Static Update URL: %s\n", f.update_url);
  }
  if (!UpdateUrlHasRoomForSlash(state)) {
    FailRun("[Extractor] The Update URL of %zu characters has no room for its closing \"/\"\n",
            strlen(state.effective_update_url));
  }

  if (!state.silent) state.silent = MatchSwitch(f.silent_parameter, state.arg_count, state.args);
  if (!state.repair) state.repair = MatchSwitch(f.repair_parameter, state.arg_count, state.args);
  if (!state.reinstall) {
    state.reinstall = MatchSwitch(f.reinstall_parameter, state.arg_count, state.args);
  }
  LogLine("[Extractor] Silent install is %d\n", state.silent ? 1 : 0);
  LogLine("[Extractor] Repair install is %d\n", state.repair ? 1 : 0);
  LogLine("[Extractor] Reinstall is %d\n", state.reinstall ? 1 : 0);

  LogSectionEnd("Extracting tail");
  LogLine("[Extractor] Setting up static properties\n");
  PropertyBlock* block = state.properties;
  AddStaticProperty(block, "update_url", f.update_url);
  AddStaticProperty(block, "install_type", f.install_type);
  AddStaticProperty(block, "min_splash_ms", f.min_splash_ms);
  AddStaticProperty(block, "tssig_public_key", f.public_key);
  AddStaticProperty(block, "can_override_splash", f.can_override_splash);
  AddStaticProperty(block, "app_name", f.app_name);
  AddStaticProperty(block, "wrapper_app_version", f.app_version);
  AddStaticProperty(block, "wrapper_gu_version", f.gu_version);
  AddStaticProperty(block, "silent_parameter", f.silent_parameter);
  AddStaticProperty(block, "java_version", f.required_java_version);
  AddStaticProperty(block, "skip_system_jre", f.skip_system_jre);
  if (state.silent) AddStaticProperty(block, "show_no_ui", "true");
  // The updater's entry point takes every launcher switch out of the application's arguments, so
  // it must know the two the launcher matched itself and never handed on by name.
  AddStaticProperty(block, "repair_parameter", f.repair_parameter);
  AddStaticProperty(block, "reinstall_parameter", f.reinstall_parameter);

  ImportSignatureKey(f.public_key);
  // The tail stream stays open: the entries behind the static fields are read by extraction.
}
