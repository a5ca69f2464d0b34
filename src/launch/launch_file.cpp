/*
 * Reads a launch file strictly forward through one open stream, so the order of the calls is the
 * file format: each read leaves the position at the next field. ReadLaunchFile takes the head
 * first, because its version decides which later fields exist, then two lists that do not depend
 * on it.
 */
#include "launch/launch_file.h"

#include <cstdlib>

#include "tail/field_reader.h"

LaunchFileReader::LaunchFileReader(const char* path) : file_(fopen(path, "rbe")) {}

LaunchFileReader::~LaunchFileReader() { Close(); }

void LaunchFileReader::Close() {
  if (file_ != nullptr) fclose(file_);
  // Lets the destructor run after an explicit Close without closing the stream twice.
  file_ = nullptr;
}

std::string LaunchFileReader::ReadText(const char* label) {
  if (file_ == nullptr) return {};
  char* text = ReadFileString(file_, label, kLaunchTextFieldSize);
  std::string value(text);
  free(text);
  return value;
}

long LaunchFileReader::ReadNumber(const char* label) {
  if (file_ == nullptr) return 0;
  return ReadFileNumber(file_, label);
}

void LaunchFileReader::ReadHead(LaunchFileHead* head) {
  head->version = ReadNumber("LaunchFile VER");
  head->main_class = ReadText("Class");
  // The result is dropped, but the read moves the stream past field 3; without it app_name would
  // receive that field.
  ReadText("Class OnUpdate");
  head->app_name = ReadText("App Name");
  ReadText("OS ICNS");
  ReadNumber("URL Required");
  head->jvm_mem = ReadNumber("jvmMem (old)");
  head->jvm_stack = ReadNumber("jvmStack (old)");
}

// Returns the count as the file states it, which can differ from the number of entries appended:
// -3 returns -3 and appends none.
long LaunchFileReader::ReadCountedList(const char* count_label, const char* entry_label,
                                       std::vector<std::string>* entries) {
  long count = ReadNumber(count_label);
  ReadEntries(count, entry_label, entries);
  return count;
}

void LaunchFileReader::ReadEntries(long count, const char* label,
                                   std::vector<std::string>* entries) {
  // Each field takes at least its NUL byte, so the end of the file bounds the loop.
  for (long i = 0; i < count && file_ != nullptr && !feof(file_); ++i) {
    std::string entry = ReadText(label);
    // The end shows only once a read runs into it, so after the last NUL-terminated field one more
    // turn yields empty text, dropped here. Non-empty text cut off by the end is kept.
    if (feof(file_) && entry.empty()) break;
    entries->push_back(std::move(entry));
  }
}

bool ReadLaunchFile(const char* path, LaunchFileContents* contents) {
  LaunchFileReader reader(path);
  if (!reader.ok()) return false;
  reader.ReadHead(&contents->head);
  reader.ReadCountedList("Classpath Count", "Classpath Entry", &contents->class_path);
  reader.ReadCountedList("Extra Args Count", "Extra Args Entry", &contents->extra_args);
  long version = contents->head.version;
  // The conditions add up: version 5 reads fields 13 to 17 and leaves must_fork false.
  if (version >= 3) contents->compatibility_class = reader.ReadText("Main Class JRECompatibility");
  if (version >= 4) {
    contents->post_install_class = reader.ReadText("Main Class PostInstall");
    contents->pre_uninstall_class = reader.ReadText("Main Class PreUninstall");
  }
  if (version >= 5) {
    reader.ReadCountedList("App JVM Option Count", "App JVM Option Entry",
                           &contents->app_jvm_options);
  }
  if (version >= 6) contents->must_fork = reader.ReadNumber("Must Fork") == 1;
  return true;
}
