// Job statistics over arbitrary job text. The buffer scan must give what the
// accumulator gives when it is fed the text's lines one by one (as a pass over
// the job file's lines feeds it), CR LF line ends must give what LF ones give,
// and the file form (getGCodeInfo) must agree with the text form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gcode/gcode.h"
#include "gcode/job_statistics.h"
#include "gcode/statistics_accumulator.h"

namespace {

struct Stats {
  int32_t mask = 0;
  int32_t layers = 1;
  double filament = 0.0;
};

bool Same(const Stats& a, const Stats& b) {
  return a.mask == b.mask && a.layers == b.layers &&
         (a.filament == b.filament || (std::isnan(a.filament) && std::isnan(b.filament)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  jex::GCode gcode;
  gcode.appendBytes(data, static_cast<uint32_t>(size));
  const std::string_view text = gcode.text();  // up to the first zero byte

  Stats scanned;
  JEX_FUZZ_CHECK(jex::scanGCodeInfo(gcode, scanned.mask, scanned.layers, scanned.filament) == jex::Result::Ok);
  JEX_FUZZ_CHECK(gcode.readPos() == 0);

  Stats reference;
  jex::StatisticsAccumulator fed;
  for (size_t begin = 0; begin <= text.size();) {
    size_t lf = text.find('\n', begin);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(begin, lf - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fed.feed(line);
    begin = lf + 1;
  }
  fed.result(reference.mask, reference.layers, reference.filament);
  JEX_FUZZ_CHECK(Same(scanned, reference));

  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  Stats windows;
  jex::scanJobText(crlf, &windows.mask, windows.layers, windows.filament);
  JEX_FUZZ_CHECK(Same(scanned, windows));
  JEX_FUZZ_CHECK((scanned.mask & ~3) == 0);
  JEX_FUZZ_CHECK(scanned.filament >= 0.0);

  // The file form: no tool tests, the text up to the first zero byte.
  Stats plain;
  jex::scanJobText(text, nullptr, plain.layers, plain.filament);
  static const std::string path = jex::fuzz::ScratchPath("job.gcode");
  static const std::u16string widePath = jex::fuzz::Wide(path);
  JEX_FUZZ_CHECK(jex::fuzz::WriteWhole(path, bytes));
  Stats fromFile;
  JEX_FUZZ_CHECK(jex::getGCodeInfo(widePath.c_str(), fromFile.layers, fromFile.filament) == jex::Result::Ok);
  JEX_FUZZ_CHECK(Same(plain, fromFile));
  return 0;
}
