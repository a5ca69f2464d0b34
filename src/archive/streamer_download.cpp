// Placeholder until the download compositions land.
#include "archive/streamer.h"

#include "core/phases.h"

bool Streamer_downloadToFile(const char*, const char*) { PhaseNotAvailable("download"); }
bool Streamer_downloadAndExtract(const char*, const char*) { PhaseNotAvailable("download"); }
