// The statistics scans split a job's text into lines and feed them to the
// accumulator, which holds the rules.
#include "gcode/job_statistics.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/diagnostic_log.h"
#include "base/result.h"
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
    statistics.feed(text.substr(p, end - p));
    // Steps over the line feed. "a\nb" feeds "a" and "b", leaving p one past the size, which also
    // ends the loop; "a\n" feeds just "a", with no empty line after it.
    p = end + 1;
  }
  // result() takes a mask in either case, so a null extruderMask gets a local one whose value is
  // dropped.
  int32_t ignoredMask = 0;
  statistics.result(extruderMask ? *extruderMask : ignoredMask, totalLayers, totalFilament);
}

Result getGCodeInfo(const char16_t* path, int32_t& totalLayers, double& totalFilament) {
  platform::File file = platform::File::Open(path, platform::FileMode::Read);
  if (!file.valid()) {
    WriteLog("getGCodeInfo() failed to open '%s'\n", path);
    return Result::ErrFail;
  }
  int64_t size = file.Size();
  if (size < 0) {
    WriteLog("getGCodeInfo() failed to read '%s'\n", path);
    return Result::ErrFail;
  }
  // Matters where size_t is 32 bits: a file of 4 GiB or more would be cut by the casts below.
  if (static_cast<uint64_t>(size) > SIZE_MAX) return Result::ErrBuffer;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  if (!bytes) return Result::ErrBuffer;
  size_t filled = 0;
  // One Read may deliver less than asked, so reading goes on from `filled`. Bytes appended after
  // Size() was taken are not read.
  while (filled < static_cast<size_t>(size)) {
    int64_t n = file.Read(bytes.get() + filled, static_cast<size_t>(size) - filled);
    if (n < 0) {
      WriteLog("getGCodeInfo() failed to read '%s'\n", path);
      return Result::ErrFail;
    }
    if (n == 0) break;  // the file shrank meanwhile
    filled += static_cast<size_t>(n);
  }
  // The text ends at the first zero byte, as a zero-terminated append would end it.
  const void* zero = std::memchr(bytes.get(), 0, filled);
  // For the bytes "G1", zero, "X" the length is 2. Without a zero byte it is `filled`, not `size`,
  // since the buffer's tail may be unset after a short read.
  size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.get()) : filled;
  scanJobText(std::string_view(bytes.get(), length), nullptr, totalLayers, totalFilament);
  return Result::Ok;
}

Result scanGCodeInfo(const GCode& gcode, int32_t& extruderMask, int32_t& totalLayers, double& totalFilament) {
  // A cursor at the end of the text gives an empty scan; one beyond it makes substr throw
  // std::out_of_range.
  scanJobText(gcode.text().substr(gcode.readPos()), &extruderMask, totalLayers, totalFilament);
  return Result::Ok;
}

}  // namespace jex
