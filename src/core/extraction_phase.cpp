#include "core/phases.h"

// Extension point: extraction from the tail and hand-off to the updater.
void RunExtractionPhase(RunState&) { PhaseNotAvailable("extraction"); }
