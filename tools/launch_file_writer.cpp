/*
 * Turns a launch specification or an option list into one flat string of text fields and writes it
 * out in a single pass. Fields carry no names or tags, so a reader knows them by position alone:
 * the order of the calls in the encoders is the file format. Numbers and lists are reduced to
 * plain fields, which leaves one place that ends a field.
 */
#include "launch_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The NUL is all that separates fields, so text must not contain one itself.
void Field(std::string* out, const std::string& text) {
  out->append(text);
  out->push_back('\0');
}

void Number(std::string* out, long value) { Field(out, std::to_string(value)); }

// The list {"a", "bc"} becomes "2", "a", "bc", each with its NUL; an empty list is the single
// field "0".
void List(std::string* out, const std::vector<std::string>& entries) {
  Number(out, static_cast<long>(entries.size()));
  for (const std::string& entry : entries) Field(out, entry);
}

bool WriteBytes(const std::string& path, const std::string& bytes, std::string* error) {
  FILE* file = fopen(path.c_str(), "wbe");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  if (fclose(file) != 0) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace

std::string EncodeLaunchFile(const LaunchFileSpec& spec) {
  std::string out;
  Number(&out, spec.version);
  Field(&out, spec.main_class);
  Field(&out, spec.class_on_update);
  Field(&out, spec.app_name);
  Field(&out, spec.os_icns);
  Number(&out, spec.url_required ? 1 : 0);
  Number(&out, spec.jvm_mem);
  Number(&out, spec.jvm_stack);
  List(&out, spec.class_path);
  List(&out, spec.extra_args);
  // The version checks add up: version 4 writes this field and the next two, but no JVM options.
  if (spec.version >= 3) Field(&out, spec.compatibility_class);
  if (spec.version >= 4) {
    Field(&out, spec.post_install_class);
    Field(&out, spec.pre_uninstall_class);
  }
  if (spec.version >= 5) List(&out, spec.app_jvm_options);
  if (spec.version >= 6) Number(&out, spec.must_fork ? 1 : 0);
  return out;
}

std::string EncodeLsoFile(const std::vector<std::string>& options) {
  std::string out;
  List(&out, options);
  return out;
}

bool WriteLaunchFile(const std::string& path, const LaunchFileSpec& spec, std::string* error) {
  return WriteBytes(path, EncodeLaunchFile(spec), error);
}

bool WriteLsoFile(const std::string& path, const std::vector<std::string>& options,
                  std::string* error) {
  return WriteBytes(path, EncodeLsoFile(options), error);
}
