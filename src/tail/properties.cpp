#include "tail/properties.h"

#include <strings.h>

#include <cstring>

#include "support/log.h"

bool MatchSwitch(const char* name, int count, char** args) {
  if (name == nullptr || name[0] == '\0') return false;
  for (int i = 0; i < count; ++i) {
    if (strcasecmp(name, args[i]) == 0) return true;
  }
  return false;
}

void NormaliseUpdateUrl(RunState& state) {
  char* url = state.effective_update_url;
  LogLine("[Extractor] Update URL is currently '%s'\n", url ? url : "");
  if (url != nullptr) {
    size_t length = strlen(url);
    // The static field's buffer holds 5000 bytes; the dynamic one is as large as its value's
    // field (200000). A URL that already fills its buffer cannot take the slash.
    size_t capacity = url == state.fields.update_url ? 5000 : 200000;
    if (length > 0 && url[length - 1] != '/') {
      if (length + 2 <= capacity) {
        url[length] = '/';
        url[length + 1] = '\0';
      } else {
        LogLine("[Extractor] WARNING - Update URL too long to append '/'\n");
      }
    }
  }
  LogLine("[Extractor] Update URL is now '%s'\n", url ? url : "");
}
