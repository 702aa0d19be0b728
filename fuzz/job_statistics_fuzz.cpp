// Job statistics over arbitrary job text. The in-place scan must stop exactly
// where a getLine loop with a 260-byte buffer stops and count the same lines;
// the reference here feeds each line that loop hands out to the scan alone.
// The file form (getGCodeInfo) must agree with the text form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gcode/gcode.h"
#include "gcode/job_statistics.h"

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
  char line[260];
  for (;;) {
    const uint32_t length = gcode.getLine(line, sizeof line);
    if (length == 0) break;
    std::string single(line, length);
    single.push_back('\n');
    jex::scanJobText(single, &reference.mask, reference.layers, reference.filament);
  }
  JEX_FUZZ_CHECK(Same(scanned, reference));
  JEX_FUZZ_CHECK((scanned.mask & ~3) == 0);
  JEX_FUZZ_CHECK(scanned.filament >= 0.0 || std::isnan(scanned.filament));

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
