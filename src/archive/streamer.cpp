// Placeholder until the streaming pipeline lands.
#include "archive/streamer.h"

#include "core/phases.h"

int RunUnLZMAer(ExtractJob*) { PhaseNotAvailable("LZMA"); }
void RunUnArchiver(ExtractJob*) { PhaseNotAvailable("archive"); }
StreamThreads* Streamer_extractStream(RingBuffer*, const char*) { PhaseNotAvailable("archive"); }
