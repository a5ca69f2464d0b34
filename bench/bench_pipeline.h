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

// The middle value (the upper one of an even count); -1 for no values.
double MedianOf(std::vector<double> values);

// Repeated measurements of one pipeline, summarised by their median.
struct Series {
  explicit Series(const char* label) : name(label) {}
  const char* name;
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;
  long peak_kb = 0;
  bool failed = false;

  void Add(const Measure& m);
  double Median() const;
  double CpuMedian() const;
  double Min() const;
  // One aligned line: median, minimum and processor time, peak resident set.
  void Print() const;
};

// Runs argv to completion (at most timeout_seconds); on failure prints its output and returns
// false.
bool RunToCompletion(const std::vector<std::string>& argv, int timeout_seconds = 1800);

// The size of a file in millions of bytes, -1 when it cannot be read.
double FileSizeMb(const std::string& path);

// This executable's own path, or "" (for rerunning itself as a fresh child).
std::string SelfExecutable();

// Writes size bytes of varied content to path, as a compressed archive's bytes are (nothing a
// compressor or a reader could take a shortcut through). False when it cannot be written.
bool WriteVariedBytes(const std::string& path, size_t size);
