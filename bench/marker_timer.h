// Times a program from its start until a marker line appears on its standard output, which the
// children it starts share (a launcher and the JVM it spawns, for instance). Benchmark code only;
// main thread.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

// Milliseconds from fork until marker appears; -1 when it never does (the output is printed then).
// argv runs as user with HOME set to its home and PATH=/usr/bin:/bin, standard error to
// /dev/null; the read goes on until every writer has closed the output. output receives all of
// it; cpu_ms the processor time (user and system) of the process started, without that of any
// child it leaves running.
double TimeToMarker(const std::vector<std::string>& argv, const testsupport::ThrowawayUser& user,
                    const std::string& marker, std::string* output = nullptr,
                    double* cpu_ms = nullptr);
