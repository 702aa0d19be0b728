#pragma once
// The upload's progress as people and scripts see it: on a terminal one bar
// redrawn in place and fitted to the terminal's width (read again at every
// redraw, so a resized window is followed); otherwise a line at each quarter;
// with --json an "upload" object at each whole percent.
#include <cstdint>

#include "commands.h"

namespace jexprint {

class ProgressDisplay {
 public:
  explicit ProgressDisplay(Streams io) : io_(io) {}
  void Show(uint64_t sent, uint64_t total, double seconds);
  // The final state: the bar's line is redrawn whole and ended.
  void Finish(uint64_t sent, uint64_t total, double seconds);
  // Ends a bar's line so that another message can follow.
  void Break();

 private:
  void Draw(const std::string& line);

  Streams io_;
  bool drawn_ = false;  // a bar's line is open on the terminal
  int lastQuarter_ = -1;
  int lastPercent_ = -1;
  uint64_t lastShown_ = UINT64_MAX;
};

// Redraws `line` in place on a terminal of `columns` columns: the line is
// padded with blanks to the width, so that nothing of a longer line before it
// stays behind, and never reaches the last column, so that it does not wrap.
std::string RedrawInPlace(const std::string& line, int columns);

}  // namespace jexprint
