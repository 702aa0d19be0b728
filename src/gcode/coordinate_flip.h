#pragma once
// The coordinate flip: the job after the start-up block turned half a turn
// about the centre of the bed. Every X and Y position (of a move, G0 to G3, or
// of G92) becomes printBedWidth minus the value; a distance (the X and Y of a
// move after G91) and the centre offset of an arc (the I and J of G2/G3)
// become minus the value. A half turn keeps the sense of rotation, so G2 stays
// clockwise and G3 counter-clockwise. Every other command and every comment
// keeps its bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gcode/job_figures.h"
#include "gcode/job_file_lines.h"
#include "gcode/model_bounds.h"
#include "gcode/number_text.h"

namespace jex {

// Room flipLine needs beyond the line's own length: up to four numbers (X, Y,
// I, J) written anew, and the CR LF.
constexpr size_t kFlipLineExtra = 4 * kFixed4Capacity + 2;

// What a line's numbers are, which decides how they turn.
struct LineTurn {
  bool distances = false;  // X and Y are distances: a move in relative positioning
  bool arcCentre = false;  // the line is an arc (G2, G3), whose I and J are the centre's offset
};

// Whether a line's X and Y are positions the flip turns, by the line's G
// command (gCommandOf): the moves G0 to G3, and G92, which sets a position.
// Any other command's words (M201 X9000, G28 X0) are no position of the part.
constexpr bool takesPositions(int32_t command) { return (command >= 0 && command <= 3) || command == 92; }

// Writes `line`, a line whose command takes positions, with the X and Y values
// of its code flipped about `width` (negated when they are distances) and, on
// an arc, its I and J negated, followed by CR LF, to `out` (room for
// line.size() + kFlipLineExtra bytes); its comment stays. Answers the length.
// `move`, when given, says what the bounds make of the written line.
size_t flipLine(std::string_view line, float width, char* out, KnownMove* move = nullptr, LineTurn turn = {});

// Writes the lines of `reader` to `writer`, each ending in CR LF, flipping
// those numbered skipLine and later (lines are numbered from 1) whose command
// takes positions, with G90/G91 followed from line 1; every other line keeps
// its bytes. `figures`, when given, learns every written line.
void flipJobLines(LineReader& reader, BlockWriter& writer, int32_t skipLine, int32_t printBedWidth,
                  JobFigures* figures);

// Rewrites the job file in place, flipping the moves and G92 lines of lines
// skipLine and later (lines are numbered from 1) and ending every line with CR
// LF. Answers 0, or -1 when the job file cannot be opened or the rewrite cannot
// be completed; the job file is then left as it was.
int32_t flipXY(int32_t skipLine, int32_t printBedWidth, const char16_t* jobPath);

}  // namespace jex
