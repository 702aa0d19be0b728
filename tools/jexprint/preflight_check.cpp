/*
 * Compares what a job needs with what the printer reports and words what it finds as sentences.
 * CheckPreflight builds a Check for a single run, whose steps append to one shared result in a
 * fixed order. The extruders come first because later steps skip a tool without a loaded cartridge
 * in silence, counting on the refusal or note already made for it. An unknown bed width or
 * cartridge material leads by itself to a note at most, not to a refusal.
 */
#include "preflight_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "preflight_materials.h"

namespace jexprint {

namespace {

std::string Degrees(double value) {
  char text[32];
  if (value == std::floor(value)) std::snprintf(text, sizeof text, "%.0f", value);
  else std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Millimetres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string LineNote(int64_t line) { return line > 0 ? " (line " + std::to_string(line) + ")" : ""; }

// How the sentences name an extruder: only when the job or the printer has
// more than one is it named at all.
struct Naming {
  bool several = false;

  // "extruder 2 (T1)"
  std::string Tool(int tool) const {
    // Tools count from 0 and extruders from 1. InTool takes a tool number but InExtruder an
    // extruder number, so passing one for the other names the neighbour.
    return "extruder " + std::to_string(tool + 1) + " (T" + std::to_string(tool) + ")";
  }
  // " in extruder 2 (T1)" or nothing
  std::string InTool(int tool) const { return several ? " in " + Tool(tool) : ""; }
  // " in extruder 2" or nothing
  std::string InExtruder(int extruder) const { return several ? " in extruder " + std::to_string(extruder) : ""; }
};

// "PLA cartridge", or "cartridge" when the printer does not say which material.
std::string CartridgeName(const CartridgeFacts& cartridge) {
  return cartridge.material.empty() ? "cartridge" : cartridge.material + " cartridge";
}

// Keeps references to both inputs, so they must outlive it. Run moves the gathered result out, so
// each object serves for one run only.
class Check {
 public:
  Check(const JobNeeds& job, const PrinterFacts& printer) : job_(job), printer_(printer) {
    // An extruder count of 0 means unknown and leaves the choice to the job's own tools.
    naming_.several = job.tools.size() > 1 || printer.extruders > 1;
  }

  PreflightResult Run() {
    // Without this note an empty list would look like a match. The check still goes on, because
    // the extruder count and the bed width may be known all the same.
    if (!printer_.capabilitiesRead)
      Add(FindingKind::Material, FindingSeverity::Note,
          "the printer's cartridges could not be read: the job's material and temperatures are not compared with "
          "them");
    for (const ToolNeeds& tool : job_.tools) Extruder(tool);
    Materials();
    for (const ToolNeeds& tool : job_.tools) Nozzle(tool);
    Bed();
    Size();
    return std::move(result_);
  }

 private:
  // The reference points into the findings vector so that the caller can fill in the tool, the
  // line and the short values. The next Add may reallocate the vector, so the reference must not
  // be used after it.
  Finding& Add(FindingKind kind, FindingSeverity severity, std::string text) {
    Finding finding;
    finding.kind = kind;
    finding.severity = severity;
    finding.text = std::move(text);
    result_.findings.push_back(std::move(finding));
    return result_.findings.back();
  }

  // The cartridge the job's tool prints from, when the printer has it loaded.
  const CartridgeFacts* Loaded(const ToolNeeds& tool) const {
    // Null covers three cases: no such cartridge, one not reported and one not loaded. Callers
    // treat them alike and compare nothing.
    const CartridgeFacts* cartridge = printer_.cartridge(tool.tool + 1);
    return cartridge && cartridge->reported && cartridge->loaded ? cartridge : nullptr;
  }

  void Extruder(const ToolNeeds& tool) {
    const int extruder = tool.tool + 1;
    std::string printerSide, printerShort;
    // The count is tested first, as it needs no cartridge data. With one extruder and tool T1,
    // extruder 2 is above 1, so the sentence says "the printer has one extruder" and the short
    // value is "1 extruder". An unknown count falls through to the cartridges.
    if (printer_.extruders > 0 && extruder > printer_.extruders) {
      printerShort = std::to_string(printer_.extruders) + (printer_.extruders == 1 ? " extruder" : " extruders");
      printerSide = printer_.extruders == 1 ? "the printer has one extruder" : "the printer has " + printerShort;
    } else if (printer_.capabilitiesRead) {
      const CartridgeFacts* cartridge = printer_.cartridge(extruder);
      if (!cartridge || !cartridge->reported) {
        printerShort = "no cartridge reported";
        printerSide = "the printer reports no cartridge for extruder " + std::to_string(extruder);
      } else if (!cartridge->loaded) {
        printerShort = "no cartridge";
        printerSide = "the printer has no cartridge in extruder " + std::to_string(extruder);
      }
    }
    if (printerSide.empty()) return;
    Finding& finding =
        Add(FindingKind::Extruder, FindingSeverity::Refuse,
            "the job uses extruder " + std::to_string(extruder) + " (T" + std::to_string(tool.tool) +
                (tool.firstLine > 0 ? ", from line " + std::to_string(tool.firstLine) : std::string()) + "); " +
                printerSide);
    finding.tool = tool.tool;
    finding.line = tool.firstLine;
    finding.job = "T" + std::to_string(tool.tool);
    finding.printer = printerShort;
  }

  // What the printer has loaded for the job's tools: "has PLA loaded", or
  // "has loaded PLA in extruder 1 and ABS in extruder 2"; empty when it does
  // not say.
  std::string LoadedText() const {
    std::vector<std::string> parts;
    for (const ToolNeeds& tool : job_.tools) {
      const CartridgeFacts* cartridge = Loaded(tool);
      if (!cartridge || cartridge->material.empty()) continue;
      parts.push_back(cartridge->material + naming_.InExtruder(cartridge->extruder));
    }
    if (parts.empty()) return {};
    // Without several there is at most one tool, so parts holds a single entry here and front()
    // drops nothing.
    if (!naming_.several) return "has " + parts.front() + " loaded";
    std::string text = "has loaded ";
    // Three parts a, b and c are joined as "a, b and c", two as "a and b".
    for (size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
  }

  void Materials() {
    bool named = false;
    for (const ToolNeeds& tool : job_.tools) {
      // A name without a letter or digit ("-") names no material.
      const std::string wanted = tool.material ? CanonicalMaterial(*tool.material) : std::string();
      if (wanted.empty()) continue;
      // Set before the cartridge is looked up, so a job that names a material for at least one
      // tool does not get the closing note that it names none, even when nothing could be
      // compared.
      named = true;
      const CartridgeFacts* cartridge = Loaded(tool);
      if (!cartridge) continue;  // refused above, or not read
      if (cartridge->material.empty()) {
        std::string text = "the job is sliced for " + *tool.material + naming_.InTool(tool.tool) +
                           "; the printer does not say which material" + naming_.InExtruder(cartridge->extruder) +
                           " is loaded (it reports '" + cartridge->materialType + "')";
        if (!cartridge->nozzleTemperature) text += ", so the temperatures are not compared either";
        Finding& finding = Add(FindingKind::Material, FindingSeverity::Note, text);
        finding.tool = tool.tool;
        finding.line = job_.materialLine;
        finding.job = *tool.material;
        finding.printer = cartridge->materialType;
        continue;
      }
      // The comparison uses the job's canonical name, while the sentence below quotes the name as
      // the slicer wrote it.
      if (wanted == cartridge->material) continue;
      Finding& finding =
          Add(FindingKind::Material, FindingSeverity::Refuse,
              "the job is sliced for " + *tool.material + naming_.InTool(tool.tool) + "; the printer has " +
                  cartridge->material + " loaded" + naming_.InExtruder(cartridge->extruder));
      finding.tool = tool.tool;
      finding.line = job_.materialLine;
      finding.job = *tool.material;
      finding.printer = cartridge->material;
    }
    // The note below is made once for the whole job, not per tool. It is left out when the
    // cartridges were not read, as Run has then already said that the material is not compared.
    if (named || !printer_.capabilitiesRead) return;
    std::string text = "the job names no material";
    if (job_.materialProfile)
      text += " (its header names only a material profile, " + *job_.materialProfile + ")";
    else if (!job_.generator.empty())
      text += " (" + job_.generator + " wrote no '; filament_type =' line)";
    const std::string loaded = LoadedText();
    text += loaded.empty() ? ", so it is not compared" : ", so it is not compared; the printer " + loaded;
    Finding& finding = Add(FindingKind::Material, FindingSeverity::Note, text);
    for (const ToolNeeds& tool : job_.tools)
      if (const CartridgeFacts* cartridge = Loaded(tool); cartridge && !cartridge->material.empty())
        finding.printer += (finding.printer.empty() ? "" : ", ") + cartridge->material;
  }

  // A temperature against the cartridge's, which allows `tolerance` either way.
  void Temperature(FindingKind kind, const std::optional<double>& wanted, int64_t line, int set, int tolerance,
                   const std::string& jobText, const std::string& printerText, std::optional<int> tool) {
    // The limits themselves are allowed. With 190 set and a tolerance of 25 the range is 165 to
    // 215 C: 215 passes, as it differs by exactly 25, and 216 is refused. A job that sets no
    // temperature gets no finding here.
    if (!wanted || std::fabs(*wanted - set) <= tolerance) return;
    const std::string range = std::to_string(set - tolerance) + " to " + std::to_string(set + tolerance) + " C";
    Finding& finding = Add(kind, FindingSeverity::Refuse,
                           jobText + " to " + Degrees(*wanted) + " C" + LineNote(line) + "; " + printerText +
                               " is set to " + std::to_string(set) + " C, which allows " + range);
    finding.tool = tool;
    finding.line = line;
    finding.job = Degrees(*wanted) + " C";
    finding.printer = range;
  }

  void Nozzle(const ToolNeeds& tool) {
    const CartridgeFacts* cartridge = Loaded(tool);
    // The material plays no part in this test, so a tool with the wrong material can also be
    // refused for its temperature.
    if (!cartridge || !cartridge->nozzleTemperature) return;
    const std::string heats = naming_.several ? "the job heats " + naming_.Tool(tool.tool) : "the job heats the nozzle";
    Temperature(FindingKind::NozzleTemperature, tool.nozzleTemperature, tool.nozzleTemperatureLine,
                *cartridge->nozzleTemperature, kNozzleToleranceC, heats,
                "the printer's " + CartridgeName(*cartridge) + naming_.InExtruder(cartridge->extruder), tool.tool);
  }

  // The bed serves the material the job lays on it first: the cartridge of
  // its first extruder.
  void Bed() {
    if (job_.tools.empty()) return;
    const ToolNeeds& first = job_.tools.front();
    const CartridgeFacts* cartridge = Loaded(first);
    if (!cartridge || !cartridge->bedTemperature) return;
    const std::string whose = "the printer's " + CartridgeName(*cartridge) + naming_.InExtruder(cartridge->extruder);
    if (!job_.bedTemperature) {
      // A cartridge that wants a bed of 20 C or less, the tolerance itself, fits a job that leaves
      // the bed cold. One that wants 60 C gives a note and not a refusal.
      if (*cartridge->bedTemperature <= kBedToleranceC) return;
      Finding& finding = Add(FindingKind::BedTemperature, FindingSeverity::Note,
                             "the job does not heat the bed; " + whose + " is meant for a " +
                                 std::to_string(*cartridge->bedTemperature) + " C bed");
      finding.printer = std::to_string(*cartridge->bedTemperature) + " C";
      return;
    }
    // No tool number is passed, since the bed is shared by the tools. With 60 C set, 40 to 80 C is
    // allowed.
    Temperature(FindingKind::BedTemperature, job_.bedTemperature, job_.bedTemperatureLine,
                *cartridge->bedTemperature, kBedToleranceC, "the job heats the bed",
                "the printer's bed for its " + CartridgeName(*cartridge) + naming_.InExtruder(cartridge->extruder),
                std::nullopt);
  }

  void Size() {
    if (!job_.extent) return;
    const Extent& extent = *job_.extent;
    if (!printer_.bedWidth) {
      Add(FindingKind::Extent, FindingSeverity::Note,
          "the printer's bed width is not known, so the job's size (" + Millimetres(extent.width()) + " x " +
              Millimetres(extent.depth()) + " mm) is not compared with it");
      return;
    }
    const int bed = *printer_.bedWidth;
    struct Axis {
      char letter;
      const char* size;
      double from, to;
    };
    // Both axes are held against the one width the printer gives, and each can add its own
    // refusal.
    for (const Axis axis : {Axis{'X', "wide", extent.minX, extent.maxX}, Axis{'Y', "deep", extent.minY, extent.maxY}}) {
      const double span = axis.to - axis.from;
      // Only the span counts, not where the moves lie: X from 20 to 200 is 180 mm and is refused
      // on a 140 mm bed, where 140.5 mm still passes.
      if (span <= bed + kExtentToleranceMm) continue;
      Finding& finding = Add(FindingKind::Extent, FindingSeverity::Refuse,
                             "the job is " + Millimetres(span) + " mm " + axis.size + " (" + axis.letter + " from " +
                                 Millimetres(axis.from) + " to " + Millimetres(axis.to) +
                                 " mm); the printer's bed is " + std::to_string(bed) + " mm wide");
      finding.job = Millimetres(span) + " mm";
      finding.printer = std::to_string(bed) + " mm";
    }
  }

  const JobNeeds& job_;
  const PrinterFacts& printer_;
  Naming naming_;
  PreflightResult result_;
};

}  // namespace

bool PreflightResult::refused() const {
  // Notes do not count, so a list that is empty or holds only notes lets the job through.
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == FindingSeverity::Refuse; });
}

PreflightResult CheckPreflight(const JobNeeds& job, const PrinterFacts& printer) { return Check(job, printer).Run(); }

const char* FindingKindName(FindingKind kind) {
  // With no default case, compilers that warn about unhandled enumerators point here when a kind
  // is added. The return after the switch serves values outside the enum.
  switch (kind) {
    case FindingKind::Material:
      return "material";
    case FindingKind::NozzleTemperature:
      return "nozzleTemperature";
    case FindingKind::BedTemperature:
      return "bedTemperature";
    case FindingKind::Extruder:
      return "extruder";
    case FindingKind::Extent:
      return "extent";
  }
  return "material";
}

const char* FindingSeverityName(FindingSeverity severity) {
  return severity == FindingSeverity::Refuse ? "refuse" : "note";
}

}  // namespace jexprint
