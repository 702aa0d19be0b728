#pragma once
// The prime-line check: the first prime-line stroke is compared with the box of
// the job's moves, and the prime-line commands are taken out of the job file
// when the stroke would touch or cross the model.
#include <cstdint>
#include <string>
#include <vector>

#include "gcode/job_figures.h"
#include "gcode/job_file_lines.h"
#include "gcode/job_parameters.h"
#include "gcode/model_bounds.h"
#include "platform/file.h"

namespace jex {

// 1 when the stroke stays clear of the box (the prime line is kept), 0 when it
// touches or crosses it.
int32_t strokeClearsBox(const PrimeLineSegment& stroke, const ModelBounds& box);

// isAddSkirt for the job: 0 without a segment; 1 when the job has no move that
// counts for the box (there is no model for the stroke to cross); otherwise
// strokeClearsBox of the first segment and the job's bounds.
int32_t checkAddSkirt(int32_t skipLine, const char16_t* jobPath, const std::vector<PrimeLineSegment>& segments);

// The same over an open job file, read from its start.
int32_t checkAddSkirt(int32_t skipLine, platform::File& job, const std::vector<PrimeLineSegment>& segments);

// Writes the lines of `reader` to `writer`, each ending in CR LF, without the
// first lines that contain one of the commands (see removePrimeLines);
// `figures`, when given, learns every written line.
void removeJobLines(LineReader& reader, BlockWriter& writer, const std::vector<std::string>& commands,
                    JobFigures* figures);

// Drops from the job file the first lines that contain one of the commands, as
// many lines as there are commands. An empty command matches no line and is not
// counted (a catalogue entry without a prime-line command must not empty the
// job). Answers 0, or -1 when the job file cannot be opened or the rewrite
// cannot be completed; the job file then stays as it was.
int32_t removePrimeLines(const char16_t* jobPath, const std::vector<std::string>& commands);

}  // namespace jex
