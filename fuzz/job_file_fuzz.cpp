// The job-file rewrites and scans on arbitrary job files: getModelBounds,
// checkAddSkirt, removePrimeLines and flipXY; then the fused preparation
// (JobPreparation, the flip that learns the bounds and the statistics of what
// it writes) against those separate steps. Each run writes the job into the
// process's scratch directory, where the rewrites make their scratch files.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "gcode/coordinate_flip.h"
#include "gcode/gcode.h"
#include "gcode/job_figures.h"
#include "gcode/job_parameters.h"
#include "gcode/job_preparation.h"
#include "gcode/job_statistics.h"
#include "gcode/model_bounds.h"
#include "gcode/positioning.h"
#include "gcode/prime_lines.h"
#include "platform/file.h"

namespace {

// The lines as the job-file reader sees them: LF ends a line, a CR right before
// the LF is not part of it, a last line without LF counts.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t length = lf - start;
    if (length > 0 && text[lf - 1] == '\r') --length;
    lines.emplace_back(text.substr(start, length));
    start = lf + 1;
  }
  return lines;
}

// Every line of a rewritten job ends with CR LF.
std::vector<std::string> RewrittenLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    JEX_FUZZ_CHECK(end != std::string::npos);
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fused flip of the job at `path` into `out`: the text it writes is the
// text flipXY makes, and what it learned of it is what the scans read from it.
void CheckFusedFlip(const std::string& path, const std::string& out, int32_t skipLine, int32_t width) {
  const std::u16string wideIn = jex::fuzz::Wide(path);
  const std::u16string wideOut = jex::fuzz::Wide(out);
  jex::JobFigures figures(skipLine);
  {
    jex::platform::File in = jex::platform::File::Open(wideIn.c_str(), jex::platform::FileMode::Read);
    jex::platform::File written = jex::platform::File::Open(wideOut.c_str(), jex::platform::FileMode::Write);
    JEX_FUZZ_CHECK(in.valid() && written.valid());
    jex::LineReader reader(in);
    jex::BlockWriter writer(written);
    jex::flipJobLines(reader, writer, skipLine, width, &figures);
    JEX_FUZZ_CHECK(writer.flush() && !reader.failed());
  }
  JEX_FUZZ_CHECK(jex::flipXY(skipLine, width, wideIn.c_str()) == 0);
  const std::string text = jex::fuzz::ReadWhole(out);
  JEX_FUZZ_CHECK(text == jex::fuzz::ReadWhole(path));

  jex::ModelBounds learned, read;
  const bool learnedAny = figures.bounds(learned);
  JEX_FUZZ_CHECK(learnedAny == jex::getModelBounds(skipLine, wideOut.c_str(), read));
  JEX_FUZZ_CHECK(SameBits(learned.minX, read.minX) && SameBits(learned.maxX, read.maxX) &&
                 SameBits(learned.minY, read.minY) && SameBits(learned.maxY, read.maxY));

  jex::GCode buffer;
  buffer.append(text.c_str());
  int32_t mask = 0, layers = 1;
  double filament = 0.0;
  jex::scanGCodeInfo(buffer, mask, layers, filament);
  const jex::JobStatistics statistics = figures.statistics();
  JEX_FUZZ_CHECK(statistics.extruderMask == mask && statistics.totalLayers == layers &&
                 SameBits(statistics.totalFilament, filament));
  int32_t fileLayers = 1;
  double fileFilament = 0.0;
  JEX_FUZZ_CHECK(jex::getGCodeInfo(wideOut.c_str(), fileLayers, fileFilament) == jex::Result::Ok);
  JEX_FUZZ_CHECK(fileLayers == layers && SameBits(fileFilament, filament));
  JEX_FUZZ_CHECK(figures.textBytes() == std::strlen(text.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int32_t skipLine = input.ConsumeIntegralInRange<int32_t>(-1, 12);
  const int32_t width = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : input.ConsumeIntegralInRange(0, 400);
  std::vector<std::string> commands;
  for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) commands.push_back(input.ConsumeRandomLengthString(24));
  const std::string job = input.ConsumeRemainingBytesAsString();
  const std::vector<std::string> lines = Lines(job);

  static const std::string path = jex::fuzz::ScratchPath("job.gcode");
  static const std::u16string widePath = jex::fuzz::Wide(path);
  JEX_FUZZ_CHECK(jex::fuzz::WriteWhole(path, job));

  jex::ModelBounds bounds;
  if (jex::getModelBounds(skipLine, widePath.c_str(), bounds)) {
    JEX_FUZZ_CHECK(bounds.minX <= bounds.maxX && bounds.minY <= bounds.maxY);
  } else {
    JEX_FUZZ_CHECK(bounds.minX == 0 && bounds.maxX == 0 && bounds.minY == 0 && bounds.maxY == 0);
  }
  const std::vector<jex::PrimeLineSegment> segments = jex::toPrimeLineSegments(commands);
  const int32_t skirt = jex::checkAddSkirt(skipLine, widePath.c_str(), segments);
  JEX_FUZZ_CHECK(segments.empty() ? skirt == 0 : skirt == 0 || skirt == 1);

  // removePrimeLines: the kept lines in order, at most one line dropped per
  // non-empty command, and only lines that hold one.
  size_t wanted = 0;
  for (const std::string& c : commands) wanted += c.empty() ? 0 : 1;
  JEX_FUZZ_CHECK(jex::removePrimeLines(widePath.c_str(), commands) == 0);
  const std::vector<std::string> kept = RewrittenLines(jex::fuzz::ReadWhole(path));
  JEX_FUZZ_CHECK(kept.size() <= lines.size() && lines.size() - kept.size() <= wanted);
  size_t k = 0;
  for (const std::string& line : lines) {
    if (k < kept.size() && kept[k] == line) {
      ++k;
      continue;
    }
    bool holdsCommand = false;
    for (const std::string& c : commands) holdsCommand |= !c.empty() && line.find(c) != std::string::npos;
    JEX_FUZZ_CHECK(holdsCommand);
  }
  JEX_FUZZ_CHECK(k == kept.size());

  // flipXY on the result: as many lines, the start-up block unchanged, a line
  // without X or Y (or an arc's I and J) and a line of any command but a move
  // or G92 unchanged too, and every comment kept.
  JEX_FUZZ_CHECK(jex::flipXY(skipLine, width, widePath.c_str()) == 0);
  const std::vector<std::string> flipped = RewrittenLines(jex::fuzz::ReadWhole(path));
  JEX_FUZZ_CHECK(flipped.size() == kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const bool startUp = static_cast<int64_t>(i) + 1 < skipLine;
    if (startUp || kept[i].find_first_of("XYIJ") == std::string::npos ||
        !jex::takesPositions(jex::gCommandOf(kept[i])))
      JEX_FUZZ_CHECK(flipped[i] == kept[i]);
    const size_t comment = kept[i].find(';');
    if (comment != std::string::npos) {
      const size_t flippedComment = flipped[i].find(';');
      JEX_FUZZ_CHECK(flippedComment != std::string::npos &&
                     flipped[i].compare(flippedComment, std::string::npos, kept[i], comment) == 0);
    }
  }

  static const std::string fused = jex::fuzz::ScratchPath("fused.gcode");
  static const std::string stepped = jex::fuzz::ScratchPath("stepped.gcode");
  static const std::string written = jex::fuzz::ScratchPath("written.gcode");
  JEX_FUZZ_CHECK(jex::fuzz::WriteWhole(stepped, job));
  CheckFusedFlip(stepped, written, skipLine, width);

  // The whole preparation fused, against the steps one by one on a copy.
  static const std::u16string wideFused = jex::fuzz::Wide(fused);
  static const std::u16string wideStepped = jex::fuzz::Wide(stepped);
  JEX_FUZZ_CHECK(jex::fuzz::WriteWhole(fused, job) && jex::fuzz::WriteWhole(stepped, job));
  jex::JobPreparation preparation(wideFused.c_str());
  preparation.flip(skipLine, width);
  const int32_t fusedSkirt = preparation.checkAddSkirt(skipLine, segments);
  if (fusedSkirt == 0) preparation.removePrimeLines(commands);
  jex::PreparedJob prepared = preparation.finish();
  JEX_FUZZ_CHECK(jex::flipXY(skipLine, width, wideStepped.c_str()) == 0);
  const int32_t steppedSkirt = jex::checkAddSkirt(skipLine, wideStepped.c_str(), segments);
  if (steppedSkirt == 0) JEX_FUZZ_CHECK(jex::removePrimeLines(wideStepped.c_str(), commands) == 0);
  JEX_FUZZ_CHECK(fusedSkirt == steppedSkirt);
  const std::string result = jex::fuzz::ReadWhole(stepped);
  JEX_FUZZ_CHECK(jex::fuzz::ReadWhole(fused) == result);
  JEX_FUZZ_CHECK(prepared.file.valid() && prepared.statistics && prepared.textBytes);
  jex::GCode buffer;
  buffer.append(result.c_str());
  int32_t mask = 0, layers = 1;
  double filament = 0.0;
  jex::scanGCodeInfo(buffer, mask, layers, filament);
  JEX_FUZZ_CHECK(prepared.statistics->extruderMask == mask && prepared.statistics->totalLayers == layers &&
                 SameBits(prepared.statistics->totalFilament, filament));
  JEX_FUZZ_CHECK(*prepared.textBytes == std::strlen(result.c_str()));
  return 0;
}
