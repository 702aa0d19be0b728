#pragma once
// The bounding box of the job's moves after the start-up block, which the prime
// line must stay clear of.
#include <cstddef>
#include <cstdint>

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

// Fills `bounds` from the moves of lines skipLine and later: a line counts when
// its fourth character is "X" (G0 X..., G1 X...), a blank follows its Y value,
// it holds no "E-" (a retraction), and both values read as numbers. Answers
// false, with `bounds` all zero, when no line counts or the job cannot be read.
bool getModelBounds(int32_t skipLine, const char16_t* jobPath, ModelBounds& bounds);
// The same over an open job file, read from where it stands.
bool getModelBounds(int32_t skipLine, platform::File& job, ModelBounds& bounds);

}  // namespace jex
