#include "gcode/model_bounds.h"

#include <cstring>
#include <string_view>

#include "gcode/job_file_lines.h"
#include "gcode/number_text.h"
#include "platform/file.h"

namespace jex {

namespace {

// The number after the letter at `letter`, up to `stop`; false when unreadable.
bool ReadValue(const char* letter, const char* stop, double* value) {
  return ParseDoublePrefix(letter + 1, stop, value) != 0;
}

// The move's end point, or false when the line does not count.
bool MovePoint(std::string_view line, double* x, double* y) {
  if (line.size() < 4 || line[3] != 'X') return false;
  const char* begin = line.data();
  const char* end = begin + line.size();
  auto xAt = static_cast<const char*>(std::memchr(begin, 'X', line.size()));
  auto xStop = static_cast<const char*>(std::memchr(xAt + 1, ' ', static_cast<size_t>(end - xAt - 1)));
  auto yAt = static_cast<const char*>(std::memchr(begin, 'Y', line.size()));
  if (!yAt) return false;
  auto yStop = static_cast<const char*>(std::memchr(yAt + 1, ' ', static_cast<size_t>(end - yAt - 1)));
  if (!yStop) return false;
  if (line.find("E-") != std::string_view::npos) return false;
  // A value that is not a number would put a made-up point into the box.
  return ReadValue(xAt, xStop ? xStop : end, x) && ReadValue(yAt, yStop, y);
}

}  // namespace

void BoundsScan::addRead(std::string_view line, bool relative) {
  double x, y;
  if (counts(line) && !relative && MovePoint(line, &x, &y)) widen(x, y);
}

bool BoundsScan::result(ModelBounds& bounds) const {
  bounds = found_ ? box_ : ModelBounds{};
  return found_;
}

bool getModelBounds(int32_t skipLine, const char16_t* jobPath, ModelBounds& bounds) {
  bounds = ModelBounds{};
  platform::File job = platform::File::Open(jobPath, platform::FileMode::Read);
  if (!job.valid()) return false;
  return getModelBounds(skipLine, job, bounds);
}

bool getModelBounds(int32_t skipLine, platform::File& job, ModelBounds& bounds) {
  bounds = ModelBounds{};
  LineReader reader(job);
  BoundsScan scan(skipLine);
  std::string_view line;
  while (reader.next(line)) scan.add(line);
  if (reader.failed()) return false;
  return scan.result(bounds);
}

}  // namespace jex
