#pragma once
// The coordinate flip: every X and Y value after the start-up block becomes
// printBedWidth minus the value, turning the job half a turn about the centre
// of the bed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gcode/job_figures.h"
#include "gcode/job_file_lines.h"
#include "gcode/model_bounds.h"
#include "gcode/number_text.h"

namespace jex {

// Room flipLine needs beyond the line's own length.
constexpr size_t kFlipLineExtra = 2 * kFixed4Capacity + 2;

// Writes `line` with its X and Y values flipped about `width`, followed by CR
// LF, to `out` (room for line.size() + kFlipLineExtra bytes); answers the
// length. `move`, when given, says what the bounds make of the written line.
size_t flipLine(std::string_view line, float width, char* out, KnownMove* move = nullptr);

// Writes the lines of `reader` to `writer`, each ending in CR LF, flipping
// those numbered skipLine and later (lines are numbered from 1); `figures`,
// when given, learns every written line.
void flipJobLines(LineReader& reader, BlockWriter& writer, int32_t skipLine, int32_t printBedWidth,
                  JobFigures* figures);

// Rewrites the job file in place, flipping lines skipLine and later (lines are
// numbered from 1) and ending every line with CR LF. Answers 0, or -1 when the
// job file cannot be opened or the rewrite cannot be completed; the job file is
// then left as it was.
int32_t flipXY(int32_t skipLine, int32_t printBedWidth, const char16_t* jobPath);

}  // namespace jex
