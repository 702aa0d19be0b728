/*
 * Turns the capabilities answer, the job's bed width and the model's extruder count into one
 * PrinterFacts. FromRow converts each material row, taking temperatures from the answer or else
 * from the material table. ReadPrinterFacts then merges rows for the same extruder, adds entries
 * for extruders without a row and sorts the list. ReadPrinterFactsFromXml parses the text first
 * and goes the same way.
 */
#include "preflight_printer.h"

#include <algorithm>
#include <charconv>

#include "preflight_materials.h"

namespace jexprint {

namespace {

// Skips leading blanks and reads the whole number at the front, ignoring what follows: "210.5"
// gives 210. Text that does not start with a number, or one too large for an int, gives nullopt.
std::optional<int> Degrees(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int value = 0;
  const char* begin = text->data();
  while (begin < text->data() + text->size() && *begin == ' ') ++begin;
  const auto [end, ec] = std::from_chars(begin, text->data() + text->size(), value);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return value;
}

CartridgeFacts FromRow(const MaterialRow& row, const CapabilitySummary& summary) {
  CartridgeFacts cartridge;
  // A row with extruder number 0 counts as the first extruder, since entries are numbered from 1.
  cartridge.extruder = row.extruder == 0 ? 1 : row.extruder;
  cartridge.reported = true;
  cartridge.materialType = row.materialType;
  cartridge.displayName = row.displayName;
  const CartridgeMaterial material = ReadCartridgeMaterial(row.materialType, row.displayName);
  cartridge.loaded = material.loaded;
  cartridge.material = material.material;
  // The temperature elements belong to the first extruder of the models
  // that report temperatures; the others set the material's own.
  const auto nozzle = Degrees(summary.extruderTemperature);
  const auto bed = Degrees(summary.platformTemperature);
  // One readable temperature is enough to take this branch. The other then stays empty and is not
  // filled from the material table, so reported and table values are never mixed in one entry.
  if (cartridge.extruder == 1 && (nozzle || bed)) {
    cartridge.nozzleTemperature = nozzle;
    cartridge.bedTemperature = bed;
    cartridge.temperaturesReported = true;
  } else if (const auto table = CartridgeTemperatures(cartridge.material)) {
    cartridge.nozzleTemperature = table->nozzle;
    cartridge.bedTemperature = table->bed;
  }
  return cartridge;
}

}  // namespace

// The pointer leads into the cartridges vector, so it holds only until that vector is changed.
const CartridgeFacts* PrinterFacts::cartridge(int extruder) const {
  for (const CartridgeFacts& entry : cartridges)
    if (entry.extruder == extruder) return &entry;
  return nullptr;
}

PrinterFacts ReadPrinterFacts(const CapabilitySummary* summary, std::optional<int> jobBedWidth, int modelExtruders) {
  PrinterFacts facts;
  facts.extruders = std::max(0, modelExtruders);
  // A width of zero or less counts as not given, which lets the capabilities' width be used below.
  if (jobBedWidth && *jobBedWidth > 0) facts.bedWidth = jobBedWidth;
  if (summary) {
    facts.capabilitiesRead = true;
    if (!facts.bedWidth && summary->outputAreaWidth && summary->outputAreaWidth->millimetres &&
        *summary->outputAreaWidth->millimetres > 0)
      facts.bedWidth = static_cast<int>(*summary->outputAreaWidth->millimetres);
    for (const MaterialRow& row : summary->materials) {
      CartridgeFacts cartridge = FromRow(row, *summary);
      // Kept apart because cartridge may have been moved from by the time the extruder count is
      // raised.
      const int extruder = cartridge.extruder;
      auto same = std::find_if(facts.cartridges.begin(), facts.cartridges.end(),
                               [&](const CartridgeFacts& c) { return c.extruder == cartridge.extruder; });
      if (same == facts.cartridges.end()) {
        facts.cartridges.push_back(std::move(cartridge));
      } else if (same->material.empty() && !cartridge.material.empty()) {
        // A one-extruder model's answer may keep both material elements; the
        // one the printer's cartridge was merged into says what is loaded.
        *same = std::move(cartridge);
      }
      facts.extruders = std::max(facts.extruders, extruder);
    }
  }
  // Fills the gaps: with a two-extruder model and a row for extruder 1 only, extruder 2 gets an
  // entry whose reported and loaded are both false. With a count of 0 nothing is added.
  for (int extruder = 1; extruder <= facts.extruders; ++extruder) {
    if (facts.cartridge(extruder)) continue;
    CartridgeFacts missing;
    missing.extruder = extruder;
    facts.cartridges.push_back(missing);
  }
  // The added entries stand at the end, so a printer that reported only extruder 2 would otherwise
  // list it before extruder 1.
  std::sort(facts.cartridges.begin(), facts.cartridges.end(),
            [](const CartridgeFacts& a, const CartridgeFacts& b) { return a.extruder < b.extruder; });
  return facts;
}

PrinterFacts ReadPrinterFactsFromXml(std::string_view capabilitiesXml, std::optional<int> jobBedWidth,
                                     int modelExtruders) {
  if (capabilitiesXml.empty())
    return ReadPrinterFacts(static_cast<const CapabilitySummary*>(nullptr), jobBedWidth, modelExtruders);
  const CapabilitySummary summary = SummarizeCapabilities(capabilitiesXml);
  return ReadPrinterFacts(&summary, jobBedWidth, modelExtruders);
}

}  // namespace jexprint
