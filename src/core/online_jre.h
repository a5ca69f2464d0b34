// The online JRE branch of the JRE phase: a copy of a usable system JRE, or a JRE downloaded from
// the update server, for a wrapper that carries none while no intact private JRE is installed.
// Run-flow (main) thread only.
#pragma once

#include "core/run_state.h"

// Fills state.jre_version (the copied or downloaded version text) and state.jre_temp (the folder
// holding the new JRE, not yet moved onto its versioned name). Ends the process with status 1
// when no JRE can be had.
void RunOnlineJreBranch(RunState& state);
