#pragma once
// What a pass over a job learns from the text it writes, so that no later
// pass has to read the text again for it: the bounds of the moves (as
// getModelBounds reads them from that text), the statistics (as getGCodeInfo
// and scanGCodeInfo read them, with the same accumulator), and the length of
// the text before its first zero byte, where the plain upload ends.
#include <cstdint>
#include <string_view>

#include "gcode/job_statistics.h"
#include "gcode/model_bounds.h"
#include "gcode/statistics_accumulator.h"

namespace jex {

class JobFigures {
 public:
  // `skipLine`: the first line the bounds count.
  explicit JobFigures(int32_t skipLine) : bounds_(skipLine) {}

  // What a pass knows of a line it writes: that it holds the text's first
  // zero byte (the statistics and the text end there), that it holds a CR.
  struct LineFacts {
    bool holdsZero = false;
    bool holdsCr = true;
  };

  // The next written line without the CR LF that ends it.
  void add(std::string_view line, LineFacts facts) { add(line, KnownMove{}, facts); }
  // The same for a line whose move the pass knows.
  void add(std::string_view line, const KnownMove& move, LineFacts facts) {
    bounds_.add(line, move);
    if (ended_) return;
    if (facts.holdsZero) {
      endAtZero(line);
      return;
    }
    if (facts.holdsCr) {
      statistics_.feedLine(line);
    } else {
      statistics_.feedPlainLine(line);
    }
    textBytes_ += line.size() + 2;
  }

  bool bounds(ModelBounds& box) const { return bounds_.result(box); }
  JobStatistics statistics() const;
  uint64_t textBytes() const { return textBytes_; }

 private:
  // The line that holds the text's first zero byte: the text ends there.
  void endAtZero(std::string_view line);

  BoundsScan bounds_;
  StatisticsAccumulator statistics_;
  uint64_t textBytes_ = 0;
  bool ended_ = false;  // the text's first zero byte has passed
};

}  // namespace jex
