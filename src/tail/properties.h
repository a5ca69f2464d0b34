// Switch matching and the update URL rules of the property phases. Main thread only.
#pragma once

#include <cstddef>

#include "core/run_state.h"

// The buffers the effective update URL can live in: the static "Update URL" field and a dynamic
// "update_url" value, each as large as its field (NUL included).
constexpr size_t kStaticUpdateUrlSize = 5000;
constexpr size_t kDynamicUpdateUrlSize = 200000;

// True when name is present, not empty, and equals one of the arguments ignoring ASCII case.
bool MatchSwitch(const char* name, int count, char** args);
// True when the effective update URL is absent, empty, already ends in "/", or its buffer has
// room for the "/" that NormaliseUpdateUrl appends.
bool UpdateUrlHasRoomForSlash(const RunState& state);
// Logs the effective update URL and appends a missing final "/" in place (the PropertyBlock
// entries made earlier keep the text without it). A URL without room for it is left unchanged
// and a warning logged; the static property phase refuses such a URL before this is called.
void NormaliseUpdateUrl(RunState& state);
