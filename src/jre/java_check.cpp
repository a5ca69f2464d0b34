#include "jre/java_check.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/process.h"

namespace {

// More digits than any major version has; longer runs are cut so the number stays a number.
constexpr size_t kMaxMajorDigits = 9;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string LeadingDigits(const std::string& text, size_t from) {
  size_t end = from;
  while (end < text.size() && IsDigit(text[end]) && end - from < kMaxMajorDigits) ++end;
  return text.substr(from, end - from);
}

long DecimalPrefix(const char* text) {
  if (text == nullptr) return 0;
  long value = strtol(text, nullptr, 10);
  return value;
}

}  // namespace

std::string MajorJavaVersion(const std::string& output) {
  size_t quote = output.find('"');
  if (quote == std::string::npos) {
    LogLine("[JavaCheck] Version command result for JRE, first quote is null\n");
    return "0";
  }
  size_t closing = output.find('"', quote + 1);
  std::string version = output.substr(quote + 1, closing == std::string::npos
                                                     ? std::string::npos
                                                     : closing - quote - 1);
  LogLine("[JavaCheck] Version command result for JRE, first ver is %s\n", version.c_str());
  // Up to Java 8 the version read "1.<major>.<minor>_<update>"; from Java 9 on it begins with the
  // major version itself ("11.0.2", "17", "21-ea").
  size_t major_at = version.compare(0, 2, "1.") == 0 ? 2 : 0;
  std::string major = LeadingDigits(version, major_at);
  if (major.empty()) {
    LogLine("[JavaCheck] Version command result for JRE has no major version\n");
    return "0";
  }
  LogLine("[JavaCheck] Version command result for JRE, second ver is %s\n", major.c_str());
  return major;
}

std::string JavaCheck(const char* java_path) {
  LogLine("[JavaCheck] Running \"%s\" -version\n", java_path);
  std::string output;
  // An argument vector, not a shell line: no character of the path can change the command.
  // The runtime prints its version on standard error, so both streams are captured.
  if (RunProgramCapture({java_path, "-version"}, &output, true) < 0) {
    LogLine("[JavaCheck] Version command result for JRE is empty, problem running version check?\n");
    return "0";
  }
  LogLine("[JavaCheck] Version command result for JRE is %s\n", output.c_str());
  return MajorJavaVersion(output);
}

bool isJavaVersionSufficient(const char* java_path, const char* required_version) {
  std::string found = JavaCheck(java_path);
  const char* required = required_version == nullptr ? "" : required_version;
  LogLine("[Extractor] Checking JRE version requirements: %s vs required %s\n", found.c_str(),
          required);
  return DecimalPrefix(found.c_str()) >= DecimalPrefix(required);
}
