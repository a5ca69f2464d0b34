// Runs a pipeline of standard tools (xz, tar, curl) the way a shell would and measures it, so that
// every benchmark compares against them the same way. Benchmark code only; single-threaded.
#pragma once

#include <string>
#include <vector>

struct Measure {
  double seconds = -1;
  double cpu_seconds = 0;  // user and system time of every process of the pipeline
  long peak_kb = 0;        // the largest peak resident set among them
  int status = -1;
};

// Spawns the programs of a pipeline (each reading the previous one's output; the first reads
// /dev/null, the last writes to /dev/null, standard error goes to /dev/null) and waits for all.
Measure RunPipeline(const std::vector<std::vector<std::string>>& commands);
