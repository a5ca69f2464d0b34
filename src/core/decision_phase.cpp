#include "core/phases.h"

// Extension point: the version decision (install layout, log file, newest folders).
void RunDecisionPhase(RunState&) { PhaseNotAvailable("decision"); }
