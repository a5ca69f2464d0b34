#include "support/pack_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "support/archive_fixtures.h"

namespace packtest {

testsupport::RunResult RunPack(const std::vector<std::string>& args, int timeout_seconds) {
  std::vector<std::string> argv = {testsupport::PackToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.timeout_seconds = timeout_seconds;
  options.drain_seconds = 0;
  return testsupport::RunProcess(argv, options);
}

std::string TestKeyPath() {
  testsupport::TestSigningKey();  // makes sure the file exists
  return testsupport::BuildDir() + "/test-signing.key";
}

std::string ConfigText(const offlinetest::Payload& payload, const std::string& app_name,
                       const std::map<std::string, std::string>& changes,
                       const std::string& params_lines) {
  std::vector<std::pair<std::string, std::string>> top = {
      {"launcher", testsupport::LauncherPath()},
      {"signing_key", TestKeyPath()},
      {"app_name", app_name},
      {"app_version", "3"},
      {"jre_version", "8"},
      {"gu_version", "5"},
      {"min_splash_ms", "0"},
      {"install_type", "perm_user"},
      {"silent_parameter", "-silent"},
      {"update_url", ""},
      {"repair_parameter", "-repair"},
      {"reinstall_parameter", "-reinstall"},
      {"updater_folder", payload.updater},
      {"jre_folder", payload.jre},
      {"app_folder", payload.app},
      {"splash", payload.splash},
      {"cacerts", payload.cacerts},
      {"lzma_preset", "1"},
  };
  std::string text = "# made by the packing tool's tests\n";
  for (auto& [key, value] : top) {
    auto change = changes.find(key);
    text += key + " = " + (change == changes.end() ? value : change->second) + "\n";
  }
  for (const auto& [key, value] : changes) {
    bool known = false;
    for (const auto& entry : top) known = known || entry.first == key;
    if (!known) text += key + " = " + value + "\n";
  }
  text +=
      "\n[launch]\nmain_class = com.example.Updater\nclass_path = updater.jar\n"
      "compatibility_class = com.example.Compat\n"
      "\n[params]\njre_name = jre\n" +
      params_lines;
  return text;
}

bool FlipByte(const std::string& path, uint64_t offset, int delta) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char byte;
  bool ok = pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  byte = static_cast<unsigned char>(byte + delta);
  ok = ok && pwrite(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  return close(fd) == 0 && ok;
}

}  // namespace packtest
