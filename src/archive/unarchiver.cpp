// Placeholder until the archive reader lands.
#include "archive/unarchiver.h"

#include "core/phases.h"

char unpack200Path[5000] = {};

int Unarchiver_extractArchive(RingBuffer*, const char*) { PhaseNotAvailable("archive"); }
int Unarchiver_extractSingleEntry(RingBuffer*, const char*) { PhaseNotAvailable("archive"); }
