#include "net/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// The soname of libcurl 7 and 8 alike; the ABI of the calls used here has not changed since.
constexpr const char* kCurlSoname = "libcurl.so.4";

template <typename Function>
bool Resolve(void* library, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  if (*out == nullptr) {
    printf("[HttpDownloader] libcurl lacks %s\n", name);
    return false;
  }
  return true;
}

const CurlLibrary* Load() {
  // Never closed: libcurl keeps process-wide state (TLS libraries) that must outlive every handle.
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    printf("[HttpDownloader] Unable to load libcurl: %s\n", dlerror());
    fflush(stdout);
    return nullptr;
  }
  static CurlLibrary table;
  CURLcode (*global_init)(long) = nullptr;
  bool complete = Resolve(library, "curl_global_init", &global_init) &&
                  Resolve(library, "curl_easy_init", &table.easy_init) &&
                  Resolve(library, "curl_easy_setopt", &table.easy_setopt) &&
                  Resolve(library, "curl_easy_perform", &table.easy_perform) &&
                  Resolve(library, "curl_easy_cleanup", &table.easy_cleanup) &&
                  Resolve(library, "curl_easy_strerror", &table.easy_strerror) &&
                  Resolve(library, "curl_slist_append", &table.slist_append) &&
                  Resolve(library, "curl_slist_free_all", &table.slist_free_all);
  if (!complete) {
    fflush(stdout);
    return nullptr;
  }
  // curl_easy_init would do this itself, but not thread-safely on older versions; here it runs
  // once, under the static initialisation guard.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    printf("[HttpDownloader] Unable to initialise libcurl\n");
    fflush(stdout);
    return nullptr;
  }
  return &table;
}

}  // namespace

const CurlLibrary* LoadCurlLibrary() {
  static const CurlLibrary* const library = Load();
  return library;
}
