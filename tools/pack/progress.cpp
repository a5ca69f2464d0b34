/*
 * Redraws a single terminal line by returning to its start, skips calls that would show the same
 * percentage, and ends the line before a new label begins its own bar.
 */
#include "pack/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr int kBarWidth = 40;
}

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(const std::string& label, uint64_t done, uint64_t total) {
  if (!enabled_) return;
  if (label != label_) {
    Finish();
    label_ = label;
  }
  int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent > 100) percent = 100;
  if (drawn_ && percent == percent_) return;
  percent_ = percent;
  // Rounds down: 33 percent fills 13 of the 40 cells, and only 100 percent fills them all.
  int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  fprintf(stderr, "\rcompressing %-12s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (enabled_ && drawn_) fputc('\n', stderr);
  drawn_ = false;
  percent_ = -1;
}
