/*
 * Compares switches without regard to case and makes the update URL end in a slash, editing the
 * run state's buffer in place.
 */
#include "tail/properties.h"

#include <strings.h>

#include <cstring>

#include "support/log.h"

namespace {

bool NeedsSlash(const char* url) {
  // A null or empty URL needs no slash and stays as it is.
  size_t length = url == nullptr ? 0 : strlen(url);
  return length > 0 && url[length - 1] != '/';
}

}  // namespace

bool MatchSwitch(const char* name, int count, char** args) {
  // An empty name matches nothing, not even an empty argument.
  if (name == nullptr || name[0] == '\0') return false;
  for (int i = 0; i < count; ++i) {
    if (args[i] != nullptr && strcasecmp(name, args[i]) == 0) return true;
  }
  return false;
}

bool UpdateUrlHasRoomForSlash(const RunState& state) {
  const char* url = state.effective_update_url;
  if (!NeedsSlash(url)) return true;
  // Compares addresses, not text: where the URL is stored decides its capacity.
  size_t capacity =
      url == state.fields.update_url ? kStaticUpdateUrlSize : kDynamicUpdateUrlSize;
  // The 2 covers the slash and the NUL: a capacity of 8 takes a URL of six characters, not seven.
  return strlen(url) + 2 <= capacity;
}

void NormaliseUpdateUrl(RunState& state) {
  char* url = state.effective_update_url;
  LogLine("[Extractor] Update URL is currently '%s'\n", url != nullptr ? url : "");
  if (NeedsSlash(url)) {
    if (UpdateUrlHasRoomForSlash(state)) {
      size_t length = strlen(url);
      url[length] = '/';
      url[length + 1] = '\0';
    } else {
      LogLine("[Extractor] WARNING - Update URL too long to append '/'\n");
    }
  }
  LogLine("[Extractor] Update URL is now '%s'\n", url != nullptr ? url : "");
}
