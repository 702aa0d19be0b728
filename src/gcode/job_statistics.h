#pragma once
// The job statistics that the job header states: the layer count, the filament
// total and (for plain uploads) the extruders the job selects.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "gcode/gcode.h"

namespace jex {

// The statistics of `text` line by line (StatisticsAccumulator holds the
// rules; a last line without a line end counts too). Tool-selection lines
// count only when `extruderMask` is given. The caller presets the outputs.
void scanJobText(std::string_view text, int32_t* extruderMask, int32_t& totalLayers, double& totalFilament);

// Scans the G-code file at `path` (its text up to its first zero byte). Answers
// Ok, ErrFail when the file cannot be opened or read, or ErrBuffer when its
// contents do not fit in memory. The caller presets 1 and 0.0.
Result getGCodeInfo(const char16_t* path, int32_t& totalLayers, double& totalFilament);

// The same scan over the text of `gcode` from its cursor on, with the tool
// tests; the cursor does not move. The caller presets 0, 1 and 0.0. Answers Ok.
Result scanGCodeInfo(const GCode& gcode, int32_t& extruderMask, int32_t& totalLayers, double& totalFilament);

}  // namespace jex
