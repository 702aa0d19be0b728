#pragma once
// The bounding box of the job's moves after the start-up block, which the prime
// line must stay clear of.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gcode/positioning.h"
#include "platform/file.h"

namespace jex {

struct ModelBounds {
  double maxX = 0.0;
  double minX = 0.0;
  double maxY = 0.0;
  double minY = 0.0;
};

// Lines longer than this end the bounds scan.
constexpr size_t kBoundsLineLimit = 199;

// What a pass that made a line knows of it: `known` means the line is a move
// that the bounds count, at (x, y), exactly as they would read it from the
// line; otherwise the line must be read.
struct KnownMove {
  static constexpr int32_t kCommandUnread = -2;
  bool known = false;
  double x = 0.0;
  double y = 0.0;
  // The line's G command as gCommandOf reads it, when the pass has read it.
  int32_t command = kCommandUnread;
};

// The bounds gathered one line at a time, the lines of a job in order.
class BoundsScan {
 public:
  explicit BoundsScan(int32_t skipLine) : skipLine_(skipLine) {}
  // The next line, without its line end.
  void add(std::string_view line) { addRead(line, distances(gCommandOf(line))); }
  // The same for a line whose move (or command) the pass that made it knows.
  void add(std::string_view line, const KnownMove& move) {
    const bool relative = distances(move.command == KnownMove::kCommandUnread ? gCommandOf(line) : move.command);
    if (!move.known) {
      addRead(line, relative);
    } else if (counts(line) && !relative) {
      widen(move.x, move.y);
    }
  }
  // False, with `bounds` all zero, when no line counted.
  bool result(ModelBounds& bounds) const;

 private:
  // Whether the next line, by its G command, is a move in relative
  // positioning, whose X and Y are distances, not a point of the model. Every
  // line is told of, those before skipLine too: they can switch the mode.
  bool distances(int32_t command) { return positioning_.relativeMove(command); }
  // A line the bounds read themselves.
  void addRead(std::string_view line, bool relative);
  // Whether the next line is one the bounds read; a line too long for them
  // ends the scan.
  bool counts(std::string_view line) {
    ++number_;
    if (stopped_) return false;
    if (line.size() > kBoundsLineLimit) {
      stopped_ = true;
      return false;
    }
    return number_ >= skipLine_;
  }
  void widen(double x, double y) {
    if (!found_) {
      box_ = ModelBounds{x, x, y, y};
      found_ = true;
      return;
    }
    if (x > box_.maxX) box_.maxX = x;
    if (x < box_.minX) box_.minX = x;
    if (y > box_.maxY) box_.maxY = y;
    if (y < box_.minY) box_.minY = y;
  }

  int32_t skipLine_;
  int64_t number_ = 0;
  bool stopped_ = false;
  bool found_ = false;
  ModelBounds box_;
  PositioningMode positioning_;
};

// Fills `bounds` from the moves of lines skipLine and later: a line counts when
// its fourth character is "X" (G0 X..., G1 X...), a blank follows its Y value,
// it holds no "E-" (a retraction), both values read as numbers, and it is not
// a move in relative positioning (after G91, followed from line 1). Answers
// false, with `bounds` all zero, when no line counts or the job cannot be read.
bool getModelBounds(int32_t skipLine, const char16_t* jobPath, ModelBounds& bounds);
// The same over an open job file, read from where it stands.
bool getModelBounds(int32_t skipLine, platform::File& job, ModelBounds& bounds);

}  // namespace jex
