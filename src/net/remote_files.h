// The update server's files as the launcher and the updater see them: the names of version files
// and archives, the time-stamped version requests, the sentinel URL meaning "no update server",
// the connectivity probe and the reading of a downloaded version file. The launcher's operations
// run on the run-flow (main) thread; the pure functions at the end may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A version file is a few bytes; its size is not signed, so a longer body is refused
// (docs/update-server.md), and its request may take at most kVersionFileSeconds whatever the
// server does.
constexpr uint64_t kMaxVersionFileBytes = 64 * 1024;
constexpr long kVersionFileSeconds = 120;

// Fetches a version file with the launcher's request within those bounds, then writes what the
// server sent (an error page included, as the launcher always has) to path through a new file
// renamed over it: a failed transfer writes nothing, and no reader ever sees half a file. False
// when either step fails, with *failure saying why for the log and *write_error the errno of a
// failed write (0 when the transfer failed).
[[nodiscard]] bool FetchVersionFile(const char* url, const char* path, std::string* failure,
                                    int* write_error);

// Downloads the JRE's version file into the updater folder, where the updater later finds it
// (its outcome is a hint about proxies, so a failure is only logged). Skipped for the sentinel.
void fetchVersionProbe(const char* gu_folder, const char* update_url, const char* jre_name);

// Reads the version from a downloaded version file: the bytes up to the first blank, carriage
// return or line feed (or the end), logged as they are read. A missing file gives an empty
// version. False when the version cannot be used (more than 50 characters, or a "/" or NUL
// that would turn the versioned folder's name into a path); the caller then ends the run.
[[nodiscard]] bool ReadJreVersionFile(const char* path, std::string* version);

// The version that the bytes of a version file name, by the same rule as ReadJreVersionFile (the
// bytes up to the first blank, carriage return or line feed, or the end) but for the updater,
// which puts it into a versioned folder's name: false (with the reason in *error) when it is
// empty, "." or "..", longer than 50 characters, or holds anything but letters, digits, ".", "_",
// "+" and "~" (a "-" would shift the name's fields, a "/" leave the master folder).
[[nodiscard]] bool ParseRemoteVersion(const std::string& content, std::string* version,
                                      std::string* error);

// text with every byte but letters, digits and "-._~" written as %XX, for a name inside a URL's
// path (an application name may hold blanks).
std::string EscapeUrlPathPart(const std::string& text);
