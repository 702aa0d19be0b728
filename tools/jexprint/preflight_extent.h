#pragma once
// The X/Y extent of a job's moves, in the job's own coordinates as the slicer
// wrote them (millimetres). It follows absolute and relative positioning
// (G90, G91), inches (G20, G21), position resets (G92) and homing (G28), and
// takes an arc (G2, G3, with I/J or R) at the points it passes through, not
// only at its ends.
#include <optional>

#include "preflight_gcode_line.h"

namespace jexprint {

struct Extent {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  double width() const { return maxX - minX; }
  double depth() const { return maxY - minY; }
};

class MoveExtent {
 public:
  // Takes one parsed line; lines that are no move or mode change are ignored.
  void Apply(const GcodeLine& line);
  // The extent of every move so far; nullopt before any move to a known
  // position in both X and Y.
  std::optional<Extent> extent() const;

 private:
  void Reach(double x, double y);
  void ReachX(double x);
  void ReachY(double y);
  void Arc(const GcodeLine& line, bool clockwise, double x1, double y1);

  bool relative_ = false;
  double unit_ = 1.0;  // millimetres per unit
  int plane_ = 17;     // G17 XY, G18 XZ, G19 YZ: arcs turn in the XY plane only under G17
  std::optional<double> x_, y_;  // the head's position, once known
  bool anyX_ = false, anyY_ = false;
  Extent extent_;
};

}  // namespace jexprint
