// The statistics scan works on the text in place instead of copying each line
// out with getLine; it stops exactly where a getLine loop with a 260-byte buffer
// would stop (a line of 260 bytes or more, a final line without terminator, or
// a text that begins with a line end).
#include "gcode/job_statistics.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "gcode/number_text.h"
#include "platform/file.h"

namespace jex {

namespace {

constexpr size_t kLineLimit = 260;

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

void ScanLine(std::string_view line, int32_t* extruderMask, int32_t& totalLayers, double& totalFilament) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (line.starts_with(";(layer ")) {
    totalLayers = ParseInt32Saturated(begin + 8, end);
    return;
  }
  if (extruderMask) {
    if (line.starts_with("T0")) *extruderMask |= 1;
    if (line.starts_with("T1")) *extruderMask |= 2;
  }
  if (!line.empty() && line[0] == 'G') {
    auto e = static_cast<const char*>(std::memchr(begin, 'E', line.size()));
    if (e && e > begin && e[-1] == ' ') {
      double v = 0.0;
      ParseDoublePrefix(e + 1, end, &v);
      if (v >= totalFilament) totalFilament = v;
    }
  }
}

}  // namespace

void scanJobText(std::string_view text, int32_t* extruderMask, int32_t& totalLayers, double& totalFilament) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t p = 0;
  while (p < size) {
    if (IsLineEnd(data[p])) return;  // getLine skips these and answers 0
    size_t limit = std::min(size, p + kLineLimit);
    auto lf = static_cast<const char*>(std::memchr(data + p, '\n', limit - p));
    size_t q = lf ? static_cast<size_t>(lf - data) : limit;
    if (auto cr = static_cast<const char*>(std::memchr(data + p, '\r', q - p))) q = static_cast<size_t>(cr - data);
    if (q == limit) return;  // too long for the buffer, or no terminator
    ScanLine(std::string_view(data + p, q - p), extruderMask, totalLayers, totalFilament);
    while (q < size && IsLineEnd(data[q])) ++q;
    p = q;
  }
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
  if (static_cast<uint64_t>(size) > SIZE_MAX) return Result::ErrBuffer;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  if (!bytes) return Result::ErrBuffer;
  size_t filled = 0;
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
  size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.get()) : filled;
  scanJobText(std::string_view(bytes.get(), length), nullptr, totalLayers, totalFilament);
  return Result::Ok;
}

Result scanGCodeInfo(const GCode& gcode, int32_t& extruderMask, int32_t& totalLayers, double& totalFilament) {
  scanJobText(gcode.text().substr(gcode.readPos()), &extruderMask, totalLayers, totalFilament);
  return Result::Ok;
}

}  // namespace jex
