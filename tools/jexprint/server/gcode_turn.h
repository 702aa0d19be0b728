#pragma once
// G-code a client writes for the printer (a jog, a line typed in a terminal)
// is in the user's coordinates, the slicer's: the library turns every job
// half a turn about the bed's centre before the printer gets it, so a line
// sent to the printer must be turned the same way, or +X on a page would move
// the head to -X. The same rules as the job's: the X and Y of a move (G0 to
// G3) and of G92 are positions, width - value; after G91 (until G90) the X and
// Y of a move are distances, -value; an arc's I and J are offsets, -value.
// Every other line (G28 X, M104 S200, a comment) keeps its text.
#include <optional>
#include <string>
#include <vector>

namespace jexprint::server {

// The lines as the printer is to get them, for a square bed `bedWidth`
// millimetres wide (GetJobParameters). Positioning starts absolute, as a job
// leaves it. Nullopt when a line sets an absolute position but the width is
// not known (0).
std::optional<std::vector<std::string>> TurnForPrinter(const std::vector<std::string>& lines, double bedWidth);

// The number as G-code writes it: at most 4 decimals, no trailing zeros,
// never "-0".
std::string GcodeNumber(double value);

}  // namespace jexprint::server
