/*
 * Ends the running statistics and the text length at the first zero byte, and copies the gathered
 * statistics out on request.
 */
#include "gcode/job_figures.h"

#include <cstring>

namespace jex {

void JobFigures::endAtZero(std::string_view line) {
  const auto zero = static_cast<const char*>(std::memchr(line.data(), 0, line.size()));
  const size_t cut = zero ? static_cast<size_t>(zero - line.data()) : line.size();
  statistics_.feedLine(line.substr(0, cut));
  // No line end is counted: "G1", a zero byte and "X" add 2.
  textBytes_ += cut;
  ended_ = true;
}

JobStatistics JobFigures::statistics() const {
  JobStatistics figures;
  statistics_.result(figures.extruderMask, figures.totalLayers, figures.totalFilament);
  return figures;
}

}  // namespace jex
