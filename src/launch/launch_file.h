// Reader of the launch file "TessarinLaunch" that ships in the updater's versioned folder: a plain
// sequence of NUL-terminated fields (versions 2 to 6), read in file order in the stages the launch
// needs them. Owns its open file; main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr const char* kLaunchFileName = "TessarinLaunch";
// Text fields are read with 1024-byte buffers (1022 bytes whole), numbers with 40.
constexpr int32_t kLaunchTextFieldSize = 1024;

// Fields 1 to 8.
struct LaunchFileHead {
  long version = 0;            // 1 "LaunchFile VER"
  std::string main_class;      // 2 "Class"
  std::string app_name;        // 4 "App Name"; 3, 5 and 6 are read and skipped
  long jvm_mem = 0;            // 7: "-Xmx<N>m" when above 0
  long jvm_stack = 0;          // 8: "-Xms<N>m" when above 0
};

class LaunchFileReader {
 public:
  // Opens the file (read-only, close-on-exec); ok() tells whether that worked.
  explicit LaunchFileReader(const char* path);
  ~LaunchFileReader();
  LaunchFileReader(const LaunchFileReader&) = delete;
  LaunchFileReader& operator=(const LaunchFileReader&) = delete;

  bool ok() const { return file_ != nullptr; }
  // Fields 1 to 8.
  void ReadHead(LaunchFileHead* head);
  // A count field followed by that many text fields (class path: 9/10; extra arguments: 11/12;
  // App JVM options: 16/17). A count of 0 or less means no entries; reading stops at the end of
  // the file, so a count larger than the file holds cannot make the reader spin.
  long ReadCountedList(const char* count_label, const char* entry_label,
                       std::vector<std::string>* entries);
  // Up to count text fields (none for a count of 0 or less); stops early at the end of the file.
  void ReadEntries(long count, const char* label, std::vector<std::string>* entries);
  // Single fields by label, for 13, 14, 15 and 18.
  std::string ReadText(const char* label);
  long ReadNumber(const char* label);
  void Close();

 private:
  FILE* file_ = nullptr;
};

// Every field of a launch file, for the tests and the packing tool's checks.
struct LaunchFileContents {
  LaunchFileHead head;
  std::vector<std::string> class_path;      // 10
  std::vector<std::string> extra_args;      // 12
  std::string compatibility_class;          // 13, version 3 and later
  std::string post_install_class;           // 14, version 4 and later
  std::string pre_uninstall_class;          // 15, version 4 and later
  std::vector<std::string> app_jvm_options; // 17, version 5 and later
  bool must_fork = false;                   // 18, version 6 and later
};

// False when the file cannot be opened.
bool ReadLaunchFile(const char* path, LaunchFileContents* contents);
