#include "net/remote_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/http_downloader.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/small_file.h"

namespace {

const char kRemotePrefix[] = "Tessarin-";
const char kVersionSuffix[] = "-version.txt";
const char kArchiveSuffix[] = "-archive.p2.l2";

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// Plain concatenation into url; on refusal url holds "".
bool Concatenate(char* url, size_t capacity, std::initializer_list<const char*> parts) {
  if (capacity == 0) return false;
  url[0] = '\0';
  for (const char* part : parts) {
    if (!AppendText(url, capacity, part)) {
      url[0] = '\0';
      return false;
    }
  }
  return true;
}

}  // namespace

bool isSentinelUpdateUrl(const char* url) {
  return url != nullptr && strncmp(url, kSentinelUpdateUrl, kSentinelUpdateUrlCompared) == 0;
}

std::string makeTimeStamp() {
  char stamp[101];
  snprintf(stamp, sizeof stamp, "%lu", ClockMs());
  return stamp;
}

bool VersionFileUrl(char* url, size_t capacity, const char* update_url, const char* name,
                    const char* stamp) {
  return Concatenate(url, capacity,
                     {update_url, kRemotePrefix, name, kVersionSuffix, "?time=", stamp});
}

bool ArchiveUrl(char* url, size_t capacity, const char* update_url, const char* name,
                const char* version) {
  return Concatenate(url, capacity, {update_url, kRemotePrefix, name, "-", version, kArchiveSuffix});
}

bool VersionFileLocalPath(char* path, size_t capacity, const char* folder, const char* name) {
  if (strchr(name, '/') != nullptr) {
    LogLine("[Extractor] Component name '%s' holds a '/', refusing to build a path from it\n", name);
    if (capacity > 0) path[0] = '\0';
    return false;
  }
  char file_name[kPathBufferSize];
  return Concatenate(file_name, sizeof file_name, {kRemotePrefix, name, kVersionSuffix}) &&
         BuildPath(path, capacity, folder, {file_name});
}

void fetchVersionProbe(const char* gu_folder, const char* update_url, const char* jre_name) {
  if (update_url == nullptr || isSentinelUpdateUrl(update_url)) {
    LogLine("[Extractor] Invalid Update URL. Skipping...\n");
    return;
  }
  char url[kUrlBufferSize];
  char path[kPathBufferSize];
  std::string stamp = makeTimeStamp();
  if (!VersionFileUrl(url, sizeof url, update_url, jre_name, stamp.c_str()) ||
      !VersionFileLocalPath(path, sizeof path, gu_folder, jre_name)) {
    LogLine("[Extractor] Version probe URL or path too long. Skipping...\n");
    return;
  }
  // The outcome only goes to the log: the probe is a hint, and the run goes on either way.
  std::string failure;
  int write_error = 0;
  if (!FetchVersionFile(url, path, &failure, &write_error)) {
    LogLine("[Extractor] Version probe failed: %s\n", failure.c_str());
  }
}

bool FetchVersionFile(const char* url, const char* path, std::string* failure, int* write_error) {
  *write_error = 0;
  HttpRequestOptions options;  // the launcher's own request: a 404 page is a body like any other
  options.max_body_bytes = kMaxVersionFileBytes;
  options.total_seconds = kVersionFileSeconds;
  std::string body;
  HttpResponse response;
  // Held in memory, so a body past the cap, a stall or a full disk never leaves a partial file
  // (in an install for all users, one written by root into the updater's folder).
  if (!FetchIntoMemory(url, options, &body, &response)) {
    *failure = response.failure;
    return false;
  }
  std::string error;
  if (!ReplaceSmallFile(path, body, &error)) {
    // ReplaceSmallFile's clean-up after the failed step succeeds, which leaves errno as it was.
    *write_error = errno != 0 ? errno : EIO;
    *failure = error;
    return false;
  }
  return true;
}

bool ReadJreVersionFile(const char* path, std::string* version) {
  version->clear();
  std::string echo;  // every byte read, as the log shows it
  const char* ending = "\n";
  bool too_long = false;
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "re"));
  if (!file) {
    LogLine("[JREDownload] ************************** Unable to open version file! [%d]\n", errno);
  } else {
    int c;
    while ((c = getc(file.get())) != EOF) {
      echo.push_back(static_cast<char>(c));
      if (c == ' ' || c == '\r' || c == '\n') {
        ending = "\n[JREDownload] Spaces in version file, assuming EOF\n\n";
        break;
      }
      version->push_back(static_cast<char>(c));
      if (version->size() > kMaxRemoteVersionLength) {
        ending = "\n[JREDownload] Version invalid (too long)\n";
        too_long = true;
        break;
      }
    }
  }
  // One log call for the whole echo, so that the bytes are not split by line prefixes.
  LogLine("[JREDownload] Extracting version: %s%s", echo.c_str(), ending);
  if (too_long) return false;
  if (version->find_first_of(std::string("/\0", 2)) != std::string::npos) {
    LogLine("[JREDownload] Version invalid (not a folder name)\n");
    return false;
  }
  LogLine("[JREDownload] JRE Version is %s\n", version->c_str());
  return true;
}

bool ParseRemoteVersion(const std::string& content, std::string* version, std::string* error) {
  version->clear();
  size_t end = content.find_first_of(" \r\n");
  std::string text = content.substr(0, end);
  if (text.empty()) {
    *error = "the version file names no version";
    return false;
  }
  if (text == "." || text == "..") {
    // Each is a folder of its own wherever the version ends up alone in a path.
    *error = "the version \"" + text + "\" names no version";
    return false;
  }
  if (text.size() > kMaxRemoteVersionLength) {
    *error = "the version is longer than " + std::to_string(kMaxRemoteVersionLength) +
             " characters";
    return false;
  }
  for (char c : text) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '.' || c == '_' || c == '+' || c == '~';
    if (!allowed) {
      char code[8];
      snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(c));
      *error = std::string("the version holds the byte ") + code +
               ", which a folder name of a version cannot";
      return false;
    }
  }
  *version = text;
  return true;
}

std::string EscapeUrlPathPart(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}
