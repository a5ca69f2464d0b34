// The launch properties file handed to the Java side (the run's PropertyBlock extended with the
// launch's own entries) and the LSO file of remembered JVM options of a private JRE. Main thread
// only; the blocks returned here belong to the caller.
#pragma once

#include <cstddef>

#include "launch/launch_list.h"
#include "tail/property_block.h"

// Room for the launch's own entries beyond the handed-over block.
constexpr size_t kLaunchPropertiesRoom = 200000;

// Pause between the retries of readLsoOptions and writeLaunchProperties; tests shorten it.
extern long g_launch_retry_pause_ms;

// A copy of block with "update_url" (static, and dynamic when the field is exactly "D" and a
// dynamic URL exists), "app_dir", "jre_name" and "launched_from_dynprops" added. dynamic_update_url
// may be nullptr. The caller owns the copy.
PropertyBlock* addLaunchProperties(const PropertyBlock* block, const char* update_url_field,
                                   const char* dynamic_update_url, const char* app_dir,
                                   const char* jre_name, const char* launcher_path);

// Appends the LSO file's options to jvm_options and "jvm_options_count"/"jvm_options_<j>" to
// block. lso_path nullptr: not a private JRE, nothing is read. A missing file adds nothing.
void readLsoOptions(const char* lso_path, LaunchList* jvm_options, PropertyBlock* block);

// out = app_dir/"unrestricted"/"TSLaunchProperties-<ClockMs>-<entries in app_dir>". False (out
// holds "") when it does not fit.
[[nodiscard]] bool makeLaunchPropertiesPath(char* out, size_t capacity, const char* app_dir);

// Writes the block's bytes (no trailing NUL) to a fresh launch properties path and returns that
// path as a heap string (free with free()). After six failed attempts records the reason for the
// user ("The disk is full: ..." for a full disk), logs an error and ends the process with status
// 99.
char* writeLaunchProperties(const char* app_dir, const PropertyBlock* block);
