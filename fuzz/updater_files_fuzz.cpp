// Fuzz target: the files the native updater reads: the launch properties file (and the settings
// taken from it), its own check record, the application's last-known-good record and the
// server's version file. Whatever the bytes, a name or version taken from them must stay a single
// plain part of a versioned folder's name, a validator must not end the header line it is sent
// back in, and a record the updater writes must read back as what it wrote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "net/remote_files.h"
#include "updater/check_record.h"
#include "updater/updater_settings.h"
#include "updater/version_marks.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

bool PlainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('-') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

void CheckSettings(const std::string& bytes) {
  UpdaterSettings settings;
  std::string error;
  if (!SettingsFromProperties(ParseLaunchProperties(bytes), &settings, &error)) return;
  if (!PlainName(settings.app_name) || settings.app_name.empty())
    Fail("app name", settings.app_name);
  if (!settings.jre_name.empty() && !PlainName(settings.jre_name)) {
    Fail("jre name", settings.jre_name);
  }
  if (settings.updater_folder.empty() || settings.updater_folder[0] != '/' ||
      settings.updater_folder.compare(0, settings.master_folder.size(), settings.master_folder) !=
          0) {
    Fail("folders", settings.updater_folder);
  }
  if (!settings.update_url.empty() && settings.update_url.back() != '/') {
    Fail("update url", settings.update_url);
  }
  if (settings.check_interval_seconds < 0 ||
      settings.check_interval_seconds > kMaxCheckIntervalSeconds) {
    Fail("interval", std::to_string(settings.check_interval_seconds));
  }
}

void CheckRecordRoundTrip(const std::string& bytes) {
  CheckRecord record;
  std::string error;
  if (!ParseCheckRecord(bytes, &record, &error)) return;
  for (const std::string* validator : {&record.etag, &record.last_modified}) {
    if (validator->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      Fail("validator", *validator);
    }
  }
  if (!PlainName(record.version)) Fail("recorded version", record.version);
  // The URL is the only field kept as it came; a record the updater writes is parsed back whole.
  if (record.url.find('\n') != std::string::npos) return;
  CheckRecord again;
  if (!ParseCheckRecord(FormatCheckRecord(record), &again, &error)) Fail("round trip", error);
  if (again.url != record.url || again.checked_at != record.checked_at ||
      again.etag != record.etag || again.last_modified != record.last_modified ||
      again.version != record.version) {
    Fail("round trip differs", bytes);
  }
}

void CheckVersion(const std::string& bytes) {
  std::string version, error;
  if (!ParseRemoteVersion(bytes, &version, &error)) return;
  if (version.empty() || version.size() > kMaxRemoteVersionLength || !PlainName(version)) {
    Fail("remote version", version);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckSettings(bytes);
  CheckRecordRoundTrip(bytes);
  CheckVersion(bytes);
  GoodVersions(bytes);
  return 0;
}
