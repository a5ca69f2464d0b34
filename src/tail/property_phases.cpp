#include "core/phases.h"

// Extension points: the Params block and the static fields of the wrapper tail.
void RunDynamicPropertyPhase(RunState&) { PhaseNotAvailable("dynamic properties"); }
void RunStaticPropertyPhase(RunState&) { PhaseNotAvailable("static properties"); }
