// The update server's files as the launcher sees them: the names of version files and archives,
// the time-stamped version requests, the sentinel URL meaning "no update server", the
// connectivity probe and the reading of a downloaded version file. Run-flow (main) thread only.
#pragma once

#include <cstddef>
#include <string>

// The update URL that the packing tool writes into the tail when there is no update server. Its
// host is in 192.0.2.0/24, a block reserved for documentation, so no real server answers there.
// The packing tool includes this header, so both sides always agree.
constexpr char kSentinelUpdateUrl[] = "http://192.0.2.99/";
// An update URL is the sentinel when it begins with this many characters of it.
constexpr size_t kSentinelUpdateUrlCompared = 18;
static_assert(sizeof kSentinelUpdateUrl - 1 >= kSentinelUpdateUrlCompared);

// Request URLs are built in buffers of this size; a longer one is refused.
constexpr size_t kUrlBufferSize = 5000;
// The longest version a version file may name.
constexpr size_t kMaxRemoteVersionLength = 50;

// True when url is present and begins with the sentinel.
bool isSentinelUpdateUrl(const char* url);

// The milliseconds clock (cut to 32 bits) as decimal text; it makes each version request's URL
// unique so that no cache between us and the server answers it.
std::string makeTimeStamp();

// update_url + "Tessarin-" + name + "-version.txt?time=" + stamp. False when it does not fit.
[[nodiscard]] bool VersionFileUrl(char* url, size_t capacity, const char* update_url,
                                  const char* name, const char* stamp);
// update_url + "Tessarin-" + name + "-" + version + "-archive.p2.l2" (no stamp: archives of a
// version never change). False when it does not fit.
[[nodiscard]] bool ArchiveUrl(char* url, size_t capacity, const char* update_url, const char* name,
                              const char* version);
// folder joined with "Tessarin-" + name + "-version.txt". False when it does not fit, or when the
// name holds a "/" and would lead out of the folder.
[[nodiscard]] bool VersionFileLocalPath(char* path, size_t capacity, const char* folder,
                                        const char* name);

// Downloads the JRE's version file into the updater folder, where the updater later finds it
// (its outcome is a hint about proxies, so a failure is not looked at). Skipped for the sentinel.
void fetchVersionProbe(const char* gu_folder, const char* update_url, const char* jre_name);

// Reads the version from a downloaded version file: the bytes up to the first blank, carriage
// return or line feed (or the end), logged as they are read. A missing file gives an empty
// version. False when the version cannot be used (more than 50 characters, or a "/" or NUL
// that would turn the versioned folder's name into a path); the caller then ends the run.
[[nodiscard]] bool ReadJreVersionFile(const char* path, std::string* version);
