// The command line's pre-flight reader over arbitrary job text: the job fed
// in blocks of any size reads as the job fed whole, its findings hold
// whatever the text, and every extent is a box with its corners in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "preflight_check.h"
#include "preflight_job.h"

namespace {

// Two absent values match and an absent one never matches a present one. NaN needs its own test
// because it is unequal to itself, so two identical readings that both gave NaN would otherwise
// count as different.
bool SameValue(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
}

bool Same(const jexprint::JobNeeds& a, const jexprint::JobNeeds& b) {
  // The tool counts and the presence of an extent are compared here first, since the loop below
  // indexes b.tools by a's positions and the last return dereferences b.extent after testing
  // a.extent alone.
  if (a.generator != b.generator || a.materials != b.materials || a.materialProfile != b.materialProfile ||
      a.lines != b.lines || a.tools.size() != b.tools.size() || !SameValue(a.bedTemperature, b.bedTemperature) ||
      a.extent.has_value() != b.extent.has_value())
    return false;
  for (size_t i = 0; i < a.tools.size(); ++i)
    if (a.tools[i].tool != b.tools[i].tool || a.tools[i].material != b.tools[i].material ||
        !SameValue(a.tools[i].nozzleTemperature, b.tools[i].nozzleTemperature))
      return false;
  if (!a.extent) return true;
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return same(a.extent->minX, b.extent->minX) && same(a.extent->maxX, b.extent->maxX) &&
         same(a.extent->minY, b.extent->minY) && same(a.extent->maxY, b.extent->maxY);
}

// Extruders are numbered from 1, and each gets a loaded cartridge with the same material and
// temperatures, so the printers built here differ only in their number of cartridges.
jexprint::PrinterFacts PlaPrinter(int extruders) {
  jexprint::PrinterFacts printer;
  printer.capabilitiesRead = true;
  printer.extruders = extruders;
  printer.bedWidth = 140;
  for (int extruder = 1; extruder <= extruders; ++extruder) {
    jexprint::CartridgeFacts cartridge;
    cartridge.extruder = extruder;
    cartridge.reported = cartridge.loaded = true;
    cartridge.material = "PLA";
    cartridge.materialType = "#psk3d:PLA";
    cartridge.nozzleTemperature = 190;
    cartridge.bedTemperature = 45;
    printer.cartridges.push_back(cartridge);
  }
  return printer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  // The lower bound of 1 keeps the feeding loop below advancing. The range takes up to two bytes
  // off the end of the input; the rest is the job text.
  const size_t block = provider.ConsumeIntegralInRange<size_t>(1, 8192);  // from the back
  const std::vector<uint8_t> bytes = provider.ConsumeRemainingBytes<uint8_t>();
  const char* text = reinterpret_cast<const char*>(bytes.data());

  jexprint::JobNeedsReader whole;
  whole.Feed(text, bytes.size());
  const jexprint::JobNeeds needs = whole.Finish();
  jexprint::JobNeedsReader pieces;
  // A cut may fall inside a line or a number, so the reader has to carry partial input over. Ten
  // bytes with a block of 4 arrive as 4, 4 and 2; an empty job gets no Feed call here, but one of
  // length zero above.
  for (size_t at = 0; at < bytes.size(); at += block) pieces.Feed(text + at, std::min(block, bytes.size() - at));
  JEX_FUZZ_CHECK(Same(needs, pieces.Finish()));

  // Even an empty job must name at least one tool.
  JEX_FUZZ_CHECK(!needs.tools.empty());
  for (size_t i = 0; i < needs.tools.size(); ++i) {
    JEX_FUZZ_CHECK(needs.tools[i].tool >= 0 && needs.tools[i].tool < 64);
    // Strictly ascending numbers also rule out duplicates.
    JEX_FUZZ_CHECK(i == 0 || needs.tools[i - 1].tool < needs.tools[i].tool);
  }
  // A NaN corner would make the <= tests false, so extents without a finite width and depth are
  // left out.
  if (needs.extent && std::isfinite(needs.extent->width()) && std::isfinite(needs.extent->depth())) {
    JEX_FUZZ_CHECK(needs.extent->minX <= needs.extent->maxX);
    JEX_FUZZ_CHECK(needs.extent->minY <= needs.extent->maxY);
  }
  // Tool numbers can reach 63, so a job may ask for more extruders than either printer has.
  for (int extruders : {1, 2}) {
    const jexprint::PreflightResult result = jexprint::CheckPreflight(needs, PlaPrinter(extruders));
    for (const jexprint::Finding& finding : result.findings) JEX_FUZZ_CHECK(!finding.text.empty());
  }
  return 0;
}
