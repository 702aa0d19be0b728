/*
 * Decides whether a prime-line stroke stays off the model and, separately, rewrites a job file
 * without its prime-line commands. The check looks at the first segment alone and answers a flag;
 * it changes no file. The rewrite copies the kept lines through JobRewrite, whose finish settles
 * the result.
 */
#include "gcode/prime_lines.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/diagnostic_log.h"
#include "gcode/job_file_lines.h"

namespace jex {

int32_t strokeClearsBox(const PrimeLineSegment& s, const ModelBounds& box) {
  // f is zero on the line through the stroke; the line meets the box when f
  // changes sign (or is zero) between opposite corners.
  const double a = s.y0 - s.y1;
  const double b = s.x1 - s.x0;
  const double c = s.x0 * s.y1 - s.x1 * s.y0;
  auto f = [&](double x, double y) { return a * x + b * y + c; };
  const double f1 = f(box.minX, box.minY);
  const double f2 = f(box.maxX, box.maxY);
  const double f3 = f(box.minX, box.maxY);
  const double f4 = f(box.maxX, box.minY);
  // Two opposite corners give f opposite signs when the line runs between them. A stroke from
  // (0,0) to (10,0) gives f = 10y; for a box from y 5 to y 50 the corners give 50 and 500, no sign
  // changes, and the stroke is clear.
  bool lineMeetsBox = (f1 >= 0 && f2 <= 0) || (f1 <= 0 && f2 >= 0) || (f3 >= 0 && f4 <= 0) || (f3 <= 0 && f4 >= 0);
  if (!lineMeetsBox) return 1;
  // The line does; the stroke, a part of it, may still lie wholly to one side.
  const double loX = std::min(box.minX, box.maxX);
  const double hiX = std::max(box.minX, box.maxX);
  const double loY = std::min(box.minY, box.maxY);
  const double hiY = std::max(box.minY, box.maxY);
  // The comparisons are strict, so a stroke that just reaches an edge does not pass as clear here.
  if ((s.x0 < loX && s.x1 < loX) || (s.x0 > hiX && s.x1 > hiX) || (s.y0 > hiY && s.y1 > hiY) ||
      (s.y0 < loY && s.y1 < loY))
    return 1;
  return 0;
}

int32_t checkAddSkirt(int32_t skipLine, const char16_t* jobPath, const std::vector<PrimeLineSegment>& segments) {
  if (segments.empty()) return 0;
  ModelBounds bounds;
  if (!getModelBounds(skipLine, jobPath, bounds)) return 1;
  return strokeClearsBox(segments.front(), bounds);
}

int32_t removePrimeLines(const char16_t* jobPath, const std::vector<std::string>& commands) {
  std::vector<std::string_view> wanted;
  for (const std::string& command : commands)
    if (!command.empty()) wanted.emplace_back(command);
  JobRewrite rewrite(jobPath);
  if (!rewrite.pathsFit()) {
    WriteLog("removePrimeLines() the scratch path for '%s' is too long; the job file stays as it was\n", jobPath);
    return -1;
  }
  if (!rewrite.openJob()) return -1;
  if (!rewrite.createScratch()) {
    WriteLog("removePrimeLines() failed to create '%s'; the job file stays as it was\n", rewrite.scratchPath());
    return -1;
  }
  LineReader& reader = rewrite.lines();
  BlockWriter& writer = rewrite.output();
  size_t removed = 0;
  std::string_view line;
  while (reader.next(line)) {
    // The number of commands is one shared budget, not one removal for each: with two commands and
    // three matching lines the first two go and the third stays, even if one command matched them
    // all.
    if (removed < wanted.size() &&
        std::any_of(wanted.begin(), wanted.end(), [&](std::string_view c) { return line.find(c) != line.npos; })) {
      ++removed;
      continue;
    }
    char* out = writer.reserve(line.size() + 2);
    if (!out) break;
    std::memcpy(out, line.data(), line.size());
    out[line.size()] = '\r';
    out[line.size() + 1] = '\n';
    writer.commit(line.size() + 2);
  }
  return rewrite.finish("removePrimeLines") ? 0 : -1;
}

}  // namespace jex
