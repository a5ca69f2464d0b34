/*
 * Lets a test write a configuration, run the packing tool and look inside the result. ConfigText
 * only returns text, which the test must store in a file before RunPack can be given its path.
 * TailEntryBytes takes one entry out of a packed executable, and ArchiveFiles unpacks such bytes
 * when they are a compressed archive. Both give an empty result on failure, with no reason.
 */
#include "support/pack_fixtures.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <utility>

#include "support/archive_fixtures.h"
#include "tail_reader.h"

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
  // A list of pairs, not a map, so that the keys are written in this order.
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
  // Keys that are not in the list are added here, ahead of the first section header, so that they
  // too are top-level keys.
  for (const auto& [key, value] : changes) {
    bool known = false;
    for (const auto& entry : top) known = known || entry.first == key;
    if (!known) text += key + " = " + value + "\n";
  }
  auto updater = changes.find("updater_folder");
  // An updater_folder that is not in changes keeps the payload's folder, so the section is written
  // then as well.
  if (updater == changes.end() || !updater->second.empty()) {
    text +=
        "\n[launch]\nmain_class = com.example.Updater\nclass_path = updater.jar\n"
        "compatibility_class = com.example.Compat\n";
  }
  text += "\n[params]\njre_name = jre\n" + params_lines;
  return text;
}

bool FlipByte(const std::string& path, uint64_t offset, int delta) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char byte;
  bool ok = pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  // The sum wraps within the byte: 255 with a delta of 1 becomes 0, and a delta of 256 would
  // change nothing.
  byte = static_cast<unsigned char>(byte + delta);
  ok = ok && pwrite(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  return close(fd) == 0 && ok;
}

std::string TailEntryBytes(const std::string& exe, const std::string& path) {
  WrappedExecutableInfo info;
  std::string error;
  if (!ReadWrappedExecutable(exe, &info, &error)) return "";
  for (const TailEntryInfo& entry : info.entries) {
    if (entry.path == path) {
      return testsupport::ReadFile(exe).substr(entry.data_offset, entry.length);
    }
  }
  return "";
}

std::map<std::string, std::string> ArchiveFiles(const std::string& compressed) {
  std::map<std::string, std::string> files;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) return files;
  std::string plain;
  stream.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  stream.avail_in = compressed.size();
  uint8_t out[65536];
  lzma_ret ret = LZMA_OK;
  // Ends at the end of the stream or at an error. Input that was cut off ends in LZMA_BUF_ERROR,
  // and what was decoded until then is still parsed below.
  while (ret == LZMA_OK) {
    stream.next_out = out;
    stream.avail_out = sizeof out;
    ret = lzma_code(&stream, LZMA_FINISH);
    plain.append(reinterpret_cast<char*>(out), sizeof out - stream.avail_out);
  }
  lzma_end(&stream);
  size_t at = 0;
  auto field = [&](std::string* text) {
    size_t end = plain.find('\0', at);
    if (end == std::string::npos) return false;
    *text = plain.substr(at, end - at);
    at = end + 1;
    return true;
  };
  // Each field ends in a NUL. A folder is "1" and a path; another entry is a type, a path, a
  // length and that many raw bytes, so after the length "3" come three bytes and then the next
  // type. Only the length tells where data ends, since data may hold NULs itself.
  std::string type, path, length;
  while (field(&type) && !type.empty() && field(&path)) {
    if (type == "1") continue;
    // The signature block is known by how its path begins; it ends the walk and is not returned.
    if (path.rfind("tsArcSpBlock_", 0) == 0 || !field(&length)) break;
    size_t count = std::stoul(length);
    files[path] = plain.substr(at, count);
    at += count;
  }
  return files;
}

}  // namespace packtest
