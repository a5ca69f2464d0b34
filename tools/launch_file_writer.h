// Writer of the launch file "TessarinLaunch" (versions 2 to 6) and of the LSO file of remembered
// JVM options, in the NUL-terminated field encoding the launcher reads. Shared by the packing tool
// and the tests. Any thread; no shared state.
#pragma once

#include <string>
#include <vector>

struct LaunchFileSpec {
  long version = 6;
  std::string main_class;                    // 2
  std::string class_on_update;               // 3
  std::string app_name;                      // 4
  std::string os_icns;                       // 5
  bool url_required = false;                 // 6
  long jvm_mem = 0;                          // 7, megabytes for -Xmx; 0: none
  long jvm_stack = 0;                        // 8, megabytes for -Xms; 0: none
  std::vector<std::string> class_path;       // 9/10, relative to the updater folder
  std::vector<std::string> extra_args;       // 11/12
  std::string compatibility_class;           // 13, version 3 and later
  std::string post_install_class;            // 14, version 4 and later
  std::string pre_uninstall_class;           // 15, version 4 and later
  std::vector<std::string> app_jvm_options;  // 16/17, version 5 and later
  bool must_fork = false;                    // 18, version 6 and later
};

// The file's bytes. Fields the version does not carry are left out.
std::string EncodeLaunchFile(const LaunchFileSpec& spec);
// The LSO file's bytes: the count, then one field per option.
std::string EncodeLsoFile(const std::vector<std::string>& options);

// Write the encodings to path; false (with *error) when the file cannot be written.
bool WriteLaunchFile(const std::string& path, const LaunchFileSpec& spec, std::string* error);
bool WriteLsoFile(const std::string& path, const std::vector<std::string>& options,
                  std::string* error);
