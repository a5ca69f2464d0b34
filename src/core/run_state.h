// RunState: the values that the run flow's phases share, grouped by the phase that sets them.
// Owned by the run flow for the whole run (nothing is freed before the process exits); main
// thread only. Paths live in fixed 5000-byte buffers, as the run flow's format limits fix them.
#pragma once

#include <cstdint>

#include "layout/install_lock.h"
#include "support/paths.h"

struct PropertyBlock;
struct RingBuffer;

// The fourteen static fields of the wrapper tail, in file order. Each is a heap buffer of the
// field's maximum size as read by ReadField, or nullptr when absent.
struct StaticFields {
  char* app_name = nullptr;               // 1024
  char* app_version = nullptr;            // 1024
  char* jre_version = nullptr;            // 1024
  char* gu_version = nullptr;             // 1024
  char* min_splash_ms = nullptr;          // 1024
  char* public_key = nullptr;             // 8192
  char* can_override_splash = nullptr;    // 1024
  char* install_type = nullptr;           // 1024
  char* silent_parameter = nullptr;       // 1024
  char* required_java_version = nullptr;  // 1024
  char* update_url = nullptr;             // 5000
  char* skip_system_jre = nullptr;        // 2
  char* repair_parameter = nullptr;       // 20
  char* reinstall_parameter = nullptr;    // 20
};

// A start waits this long for another start's install before it gives up: an install from the
// tail takes seconds to a few minutes (a large JRE on a slow disk), a wedged one for ever.
constexpr int kDefaultInstallLockWaitSeconds = 600;

// The most bytes the launcher downloads for a JRE ("jre_download_max_mb" in the Params block, in
// MiB): a runtime's compressed archive is some tens of megabytes, so the default only stops a
// server that would send without end.
constexpr uint64_t kDefaultJreDownloadMaxBytes = uint64_t{2048} << 20;

struct RunState {
  // Entry.
  const char* program_path = nullptr;  // argument 0, unchanged
  int arg_count = 0;                   // arguments after the program path
  char** args = nullptr;
  int full_argc = 0;
  char** full_argv = nullptr;
  bool prepare_only = false;

  // Start-up.
  char absolute_wrapper_path[kPathBufferSize] = {};

  // Dynamic properties.
  PropertyBlock* properties = nullptr;
  int64_t params_block_start = -1;  // offset of the Params block, where the tail ends
  bool match_versions = false;
  bool wrapper_autotest = false;
  bool silent = false;
  bool repair = false;
  bool reinstall = false;
  char* dynamic_update_url = nullptr;  // nullptr: none
  uint8_t* splash_image = nullptr;     // decoded "splash_image", or nullptr
  int splash_image_count = 0;
  char jre_name[kPathBufferSize] = {};
  // How long a start that must install waits for another holder of the install lock
  // ("install_lock_wait", seconds).
  int install_lock_wait_seconds = kDefaultInstallLockWaitSeconds;
  uint64_t jre_download_max_bytes = kDefaultJreDownloadMaxBytes;  // "jre_download_max_mb"

  // Static properties.
  RingBuffer* tail = nullptr;  // positioned behind the static fields
  int64_t tail_entries_start = -1;  // file offset of the first tail entry
  StaticFields fields;
  // Points at fields.update_url or at dynamic_update_url (the same buffer, not a copy, so that
  // normalisation changes both); nullptr when "D" is given without a dynamic URL.
  char* effective_update_url = nullptr;

  // Decision.
  char* shared_dir = nullptr;
  char master_folder[kPathBufferSize] = {};
  bool gu_embedded = false;
  char* newest_gu_folder = nullptr;   // folder name, not path; nullptr: none
  char* newest_jre_folder = nullptr;  // folder name, not path; nullptr: none

  // Extraction. The install lock is held from the repair or the start of the extraction until the
  // hand-off; the process's end lets it go on every other way out.
  InstallLock install_lock;
  char gu_folder[kPathBufferSize] = {};
  char gu_temp[kPathBufferSize] = {};
  char app_folder[kPathBufferSize] = {};
  char app_temp[kPathBufferSize] = {};
  char jre_temp[kPathBufferSize] = {};
  char jre_folder[kPathBufferSize] = {};
  char cacerts_path[kPathBufferSize] = {};
  char splash_path[kPathBufferSize] = {};
  char jre_version[kPathBufferSize] = {};  // downloaded or copied JRE version text
};
