#pragma once
// The upload's progress as people and scripts see it: on a terminal one bar
// redrawn in place and fitted to the terminal's width (read again at every
// redraw, so a resized window is followed); otherwise a line at each quarter;
// with --json an "upload" object at each whole percent.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "commands.h"

namespace jexprint {

// One line on a terminal redrawn in place (RedrawInPlace below) at the
// terminal's width as it is at each redraw.
class InPlaceLine {
 public:
  explicit InPlaceLine(std::ostream& out) : out_(out) {}
  void Draw(const std::string& line);
  // Ends the line, when one is drawn, so that another message can follow.
  void Break();
  // The terminal's width, or the classic 80 when it cannot be read.
  static int Columns();

 private:
  std::ostream& out_;
  bool open_ = false;
};

class ProgressDisplay {
 public:
  explicit ProgressDisplay(Streams io) : io_(io), line_(io.out) {}
  void Show(uint64_t sent, uint64_t total, double seconds);
  // The final state: the bar's line is redrawn whole and ended.
  void Finish(uint64_t sent, uint64_t total, double seconds);
  // Ends a bar's line so that another message can follow.
  void Break() { line_.Break(); }

 private:
  Streams io_;
  InPlaceLine line_;  // the bar, on a terminal
  int lastQuarter_ = -1;
  int lastPercent_ = -1;
  uint64_t lastShown_ = UINT64_MAX;
};

// Redraws `line` in place on a terminal of `columns` columns: the line is
// padded with blanks to the width, so that nothing of a longer line before it
// stays behind, and never reaches the last column, so that it does not wrap.
std::string RedrawInPlace(const std::string& line, int columns);

}  // namespace jexprint
