#include "preflight_extent.h"

#include <algorithm>
#include <cmath>

namespace jexprint {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInch = 25.4;

}  // namespace

void MoveExtent::ReachX(double x) {
  extent_.minX = anyX_ ? std::min(extent_.minX, x) : x;
  extent_.maxX = anyX_ ? std::max(extent_.maxX, x) : x;
  anyX_ = true;
}

void MoveExtent::ReachY(double y) {
  extent_.minY = anyY_ ? std::min(extent_.minY, y) : y;
  extent_.maxY = anyY_ ? std::max(extent_.maxY, y) : y;
  anyY_ = true;
}

void MoveExtent::Reach(double x, double y) {
  ReachX(x);
  ReachY(y);
}

// An arc from the current position to (x1, y1) about a centre given as an
// offset from the start (I, J) or by its radius (R). It reaches beyond its
// ends wherever it passes the circle's leftmost, rightmost, lowest or highest
// point.
void MoveExtent::Arc(const GcodeLine& line, bool clockwise, double x1, double y1) {
  const double x0 = *x_, y0 = *y_;
  double cx = 0, cy = 0;
  const auto i = line.word('I');
  const auto j = line.word('J');
  const auto r = line.word('R');
  if (i || j) {
    cx = x0 + i.value_or(0.0) * unit_;
    cy = y0 + j.value_or(0.0) * unit_;
  } else if (r) {
    const double chord = std::hypot(x1 - x0, y1 - y0);
    if (chord == 0) return Reach(x1, y1);  // a radius alone cannot place a full circle
    const double radius = std::fabs(*r) * unit_;
    const double h = std::sqrt(std::max(0.0, radius * radius - chord * chord / 4));
    // The centre lies left of the chord for a short counter-clockwise arc;
    // a clockwise arc or a negative radius (the long way round) flips it.
    const double side = (clockwise ? -1.0 : 1.0) * (*r < 0 ? -1.0 : 1.0);
    cx = (x0 + x1) / 2 - side * h * (y1 - y0) / chord;
    cy = (y0 + y1) / 2 + side * h * (x1 - x0) / chord;
  } else {
    return Reach(x1, y1);
  }
  const double radius = std::hypot(x0 - cx, y0 - cy);
  const double a0 = std::atan2(y0 - cy, x0 - cx);
  const double a1 = std::atan2(y1 - cy, x1 - cx);
  double sweep = clockwise ? a0 - a1 : a1 - a0;
  if (sweep <= 1e-9) sweep += 2 * kPi;  // an end at the start is a full circle
  for (int quarter = 0; quarter < 4; ++quarter) {
    const double angle = quarter * kPi / 2;
    const double from = std::fmod((clockwise ? a0 - angle : angle - a0) + 4 * kPi, 2 * kPi);
    if (from <= sweep) Reach(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
  }
  Reach(x1, y1);
}

void MoveExtent::Apply(const GcodeLine& line) {
  if (line.letter != 'G' || line.subcode) return;
  switch (line.number) {
    case 0:
    case 1:
    case 2:
    case 3: {
      const auto x = line.word('X');
      const auto y = line.word('Y');
      if (!x && !y) {
        // An arc without an end is a full circle about its centre.
        if (line.number >= 2 && x_ && y_ && plane_ == 17) Arc(line, line.number == 2, *x_, *y_);
        return;
      }
      std::optional<double> x1 = x_, y1 = y_;
      if (x) x1 = relative_ ? (x_ ? std::optional<double>(*x_ + *x * unit_) : std::nullopt) : *x * unit_;
      if (y) y1 = relative_ ? (y_ ? std::optional<double>(*y_ + *y * unit_) : std::nullopt) : *y * unit_;
      if (line.number >= 2 && plane_ == 17 && x_ && y_ && x1 && y1) {
        Arc(line, line.number == 2, *x1, *y1);
      } else {
        if (x && x1) ReachX(*x1);
        if (y && y1) ReachY(*y1);
      }
      x_ = x1;
      y_ = y1;
      return;
    }
    case 17:
    case 18:
    case 19:
      plane_ = line.number;
      return;
    case 20:
      unit_ = kInch;
      return;
    case 21:
      unit_ = 1.0;
      return;
    case 28: {
      // Home lies where the machine has it, which the job does not say.
      const bool named = line.has('X') || line.has('Y') || line.has('Z');
      if (!named || line.has('X')) x_.reset();
      if (!named || line.has('Y')) y_.reset();
      return;
    }
    case 90:
      relative_ = false;
      return;
    case 91:
      relative_ = true;
      return;
    case 92: {
      const bool any = line.has('X') || line.has('Y') || line.has('Z') || line.has('E');
      if (!any) {  // without words every axis is set to 0
        x_ = 0.0;
        y_ = 0.0;
      }
      if (const auto x = line.word('X')) x_ = *x * unit_;
      if (const auto y = line.word('Y')) y_ = *y * unit_;
      return;
    }
    default:
      return;
  }
}

std::optional<Extent> MoveExtent::extent() const {
  if (!anyX_ || !anyY_) return std::nullopt;
  return extent_;
}

}  // namespace jexprint
