// Switch matching and the update URL rules of the property phases. Main thread only.
#pragma once

#include "core/run_state.h"

// True when name is present, not empty, and equals one of the arguments ignoring ASCII case.
bool MatchSwitch(const char* name, int count, char** args);
// Logs the effective update URL and appends a missing final "/" in place (the PropertyBlock
// entries made earlier keep the text without it).
void NormaliseUpdateUrl(RunState& state);
