// The launcher's log: every message goes to standard output and, once the run has opened one, to
// the log file in the master folder, each line prefixed with the milliseconds since the previous
// line. Any thread may call these functions; one process-wide lock keeps each line whole.
#pragma once

#include <cstdint>
#include <cstdio>

// printf-style; writes "+<elapsed ms> " and the message (no line end is added).
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message framed by two lines of 43 asterisks. Does not end the process.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Three-line banners: 48 plus signs / "+++ Start: text" and 48 minus signs / "--- End: text".
void LogSectionStart(const char* text);
void LogSectionEnd(const char* text);

// A progress text that redraws itself in place (it ends in "\r", no line end): standard output
// only. The next line written through this logger, from any thread, first ends the progress
// line, so that a line never begins behind a bar.
void LogProgress(const char* text);
// Ends a progress line left open, for a caller about to print to standard output by itself.
void EndProgressLine();

// Hands an open stream to the logger, which owns it from then on.
void SetLogFile(FILE* file);
// Logs "[Utils] Closing logging file." and closes the log file, if one is open.
void CloseLogFile();

// Wall-clock time of day in milliseconds.
uint64_t NowMs();

// Sets the time at which the previous line was finished (0: no line yet), so that tests can show
// the first line's prefix and very long elapsed times.
void SetLogClockForTesting(uint64_t ms);
