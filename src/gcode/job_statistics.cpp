// The statistics scans split a job's text into lines and feed them to the
// accumulator, which holds the rules.
#include "gcode/job_statistics.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "gcode/job_file_lines.h"
#include "gcode/statistics_accumulator.h"
#include "platform/file.h"

namespace jex {

void scanJobText(std::string_view text, int32_t* extruderMask, int32_t& totalLayers, double& totalFilament) {
  StatisticsAccumulator statistics;
  const char* data = text.data();
  size_t p = 0;
  while (p < text.size()) {
    const auto lf = static_cast<const char*>(std::memchr(data + p, '\n', text.size() - p));
    const size_t end = lf ? static_cast<size_t>(lf - data) : text.size();
    statistics.feedLine(text.substr(p, end - p));
    p = end + 1;
  }
  int32_t ignoredMask = 0;
  statistics.result(extruderMask ? *extruderMask : ignoredMask, totalLayers, totalFilament);
}

Result getGCodeInfo(const char16_t* path, int32_t& totalLayers, double& totalFilament) {
  platform::File file = platform::File::Open(path, platform::FileMode::Read);
  if (!file.valid()) {
    WriteLog("getGCodeInfo() failed to open '%s'\n", path);
    return Result::ErrFail;
  }
  return getGCodeInfo(file, path, totalLayers, totalFilament);
}

Result getGCodeInfo(platform::File& file, const char16_t* path, int32_t& totalLayers, double& totalFilament) {
  JobStatistics statistics;
  statistics.totalLayers = totalLayers;
  statistics.totalFilament = totalFilament;
  uint64_t textBytes = 0;
  const Result result = scanJobFile(file, path, &statistics, &textBytes);
  totalLayers = statistics.totalLayers;
  totalFilament = statistics.totalFilament;
  return result;
}

Result scanJobFile(platform::File& file, const char16_t* path, JobStatistics* statistics, uint64_t* textBytes) {
  StatisticsAccumulator accumulator;
  LineReader reader(file);
  std::string_view line;
  uint64_t offset = 0;
  bool zero = false;
  while (reader.next(line)) {
    if (reader.lineHoldsFirstZero()) {
      // The text ends at the first zero byte, as a zero-terminated append
      // would end it.
      const size_t cut = static_cast<size_t>(static_cast<const char*>(std::memchr(line.data(), 0, line.size())) -
                                             line.data());
      accumulator.feedLine(line.substr(0, cut));
      zero = true;
      break;
    }
    if (reader.lineHoldsCr()) {
      accumulator.feedLine(line);
    } else {
      accumulator.feedPlainLine(line);
    }
  }
  if (reader.failed()) {
    WriteLog("getGCodeInfo() failed to read '%s'\n", path);
    return Result::ErrFail;
  }
  offset = reader.firstZero();
  if (!zero) {
    const int64_t size = file.Size();
    offset = size < 0 ? 0 : static_cast<uint64_t>(size);
  }
  *textBytes = offset;
  accumulator.result(statistics->extruderMask, statistics->totalLayers, statistics->totalFilament);
  return Result::Ok;
}

Result scanGCodeInfo(const GCode& gcode, int32_t& extruderMask, int32_t& totalLayers, double& totalFilament) {
  scanJobText(gcode.text().substr(gcode.readPos()), &extruderMask, totalLayers, totalFilament);
  return Result::Ok;
}

}  // namespace jex
