// A progress bar on standard error for the packing tool's long work (compressing a JRE). It draws
// only when standard error is a terminal, so logs and pipes get no control characters. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>

class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws the bar when the label or the whole percentage changed.
  void Update(const std::string& label, uint64_t done, uint64_t total);
  // Ends the current bar's line.
  void Finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  int percent_ = -1;
};
