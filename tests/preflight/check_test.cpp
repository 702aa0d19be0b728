// The comparison: each finding with its kind, its severity and the sentence
// that names both sides; and the JSON the print server answers a refused job
// with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "preflight_check.h"
#include "preflight_json.h"

namespace jexprint::test {
namespace {

// Feeds the whole job in one piece. Finish is called after the last text and gives the needs that
// CheckPreflight compares.
JobNeeds NeedsOf(const std::string& text) {
  JobNeedsReader reader;
  reader.Feed(text.data(), text.size());
  return reader.Finish();
}

// A cartridge that is reported and loaded, the normal state; tests for other states change the
// fields afterwards. An empty material gives the type "Unknown", which the finding for an unnamed
// material quotes.
CartridgeFacts Cartridge(int extruder, const std::string& material, std::optional<int> nozzle,
                         std::optional<int> bed) {
  CartridgeFacts cartridge;
  cartridge.extruder = extruder;
  cartridge.reported = true;
  cartridge.loaded = true;
  cartridge.material = material;
  cartridge.materialType = material.empty() ? "Unknown" : "#psk3d:" + material;
  cartridge.nozzleTemperature = nozzle;
  cartridge.bedTemperature = bed;
  return cartridge;
}

// A one-extruder printer with a PLA cartridge (190 C, bed 45 C) and a 140 mm bed.
PrinterFacts PlaPrinter() {
  PrinterFacts printer;
  printer.capabilitiesRead = true;
  printer.extruders = 1;
  printer.bedWidth = 140;
  printer.cartridges = {Cartridge(1, "PLA", 190, 45)};
  return printer;
}

// Adds a second cartridge to the PLA printer. The caller must have given it extruder number 2, as
// nothing here sets it. The bed becomes 150 mm wide.
PrinterFacts DuoPrinter(CartridgeFacts second) {
  PrinterFacts printer = PlaPrinter();
  printer.extruders = 2;
  printer.bedWidth = 150;
  printer.cartridges.push_back(std::move(second));
  return printer;
}

// The findings as "kind severity: text" lines.
std::vector<std::string> Lines(const PreflightResult& result) {
  // Keeps the order of the findings, so a comparison with the expected list also checks their
  // order and that there are no extra ones.
  std::vector<std::string> lines;
  for (const Finding& f : result.findings)
    lines.push_back(std::string(FindingKindName(f.kind)) + " " + FindingSeverityName(f.severity) + ": " + f.text);
  return lines;
}

// Two extruding moves that span 20 mm in X and Y, well inside the 140 mm bed, so a job ending in
// them adds no extent finding. They come last in most jobs, which lets the line numbers in the
// findings be counted from the lines before them.
const char kPart[] = "G1 X60 Y60 E1\nG1 X80 Y80 E2\n";

// Each case runs a job text against a printer and expects the exact sentences. A case with an
// empty list is a job that passes without even a note.
TEST(preflight_check, refusals_and_notes_name_both_sides) {
  struct Case {
    const char* name;
    std::string job;
    PrinterFacts printer;
    std::vector<std::string> findings;
  };
  // Reported but not loaded: the printer answered for extruder 2 and said that it is empty. The
  // finding reads "has no cartridge in extruder 2".
  CartridgeFacts empty = Cartridge(2, "", std::nullopt, std::nullopt);
  empty.loaded = false;
  empty.materialType = "No Cartridge";
  // Only the extruder number is set, so the cartridge stays unreported. The finding then reads
  // "reports no cartridge for extruder 2", which is not the same claim as an empty extruder.
  CartridgeFacts unreported;
  unreported.extruder = 2;
  // The number of extruders stays known as 1 although the cartridges are not, so T1 is still
  // refused while material and temperatures get only a note.
  PrinterFacts unread = PlaPrinter();
  unread.capabilitiesRead = false;
  unread.cartridges = {CartridgeFacts{}};
  // Without a width the job's size cannot be judged, so it is put into a note and the job is not
  // refused for it.
  PrinterFacts noWidth = PlaPrinter();
  noWidth.bedWidth.reset();
  PrinterFacts unknownMaterial = PlaPrinter();
  unknownMaterial.cartridges = {Cartridge(1, "", std::nullopt, std::nullopt)};
  // The printer's own setting moves the range: 205 C allows 180 to 230 C, so the job's 232.5 C is
  // refused by 2.5 degrees. Its bed at 60 C matches the 60 C set here and gives no finding.
  PrinterFacts setTo205 = PlaPrinter();
  setTo205.cartridges[0].nozzleTemperature = 205;
  setTo205.cartridges[0].bedTemperature = 60;
  setTo205.cartridges[0].temperaturesReported = true;

  const Case cases[] = {
      {"a PLA job on PLA", "; filament_type = PLA\nM140 S50\nM109 S200\n" + std::string(kPart), PlaPrinter(), {}},
      {"PLA+ is PLA", "; filament_type = PLA+\nM109 S215\nM190 S65\n" + std::string(kPart), PlaPrinter(), {}},
      {"a PETG job on PLA", "; filament_type = PETG\n" + std::string(kPart), PlaPrinter(),
       {"material refuse: the job is sliced for PETG; the printer has PLA loaded",
        "bedTemperature note: the job does not heat the bed; the printer's PLA cartridge is meant for a 45 C bed"}},
      {"a PETG job at PETG temperatures",
       "; filament_type = PET\nM140 S80\nM104 S240\nM190 S80\nM109 S240\n" + std::string(kPart), PlaPrinter(),
       {"material refuse: the job is sliced for PET; the printer has PLA loaded",
        "nozzleTemperature refuse: the job heats the nozzle to 240 C (line 5); the printer's PLA cartridge is set to "
        "190 C, which allows 165 to 215 C",
        "bedTemperature refuse: the job heats the bed to 80 C (line 4); the printer's bed for its PLA cartridge is set "
        "to 45 C, which allows 25 to 65 C"}},
      {"a nozzle below the range", "M109 S160\n" + std::string(kPart), PlaPrinter(),
       {"material note: the job names no material, so it is not compared; the printer has PLA loaded",
        "nozzleTemperature refuse: the job heats the nozzle to 160 C (line 1); the printer's PLA cartridge is set to "
        "190 C, which allows 165 to 215 C",
        "bedTemperature note: the job does not heat the bed; the printer's PLA cartridge is meant for a 45 C bed"}},
      {"the printer's own temperature", "; filament_type = PLA\nM109 S232.5\nM190 S60\n" + std::string(kPart),
       setTo205,
       {"nozzleTemperature refuse: the job heats the nozzle to 232.5 C (line 2); the printer's PLA cartridge is set "
        "to 205 C, which allows 180 to 230 C"}},
      {"a material name of no letters", "; filament_type = -\nM109 S200\nM140 S50\n" + std::string(kPart),
       PlaPrinter(), {"material note: the job names no material, so it is not compared; the printer has PLA loaded"}},
      {"no material named", "M109 S200\n" + std::string(kPart), PlaPrinter(),
       {"material note: the job names no material, so it is not compared; the printer has PLA loaded",
        "bedTemperature note: the job does not heat the bed; the printer's PLA cartridge is meant for a 45 C bed"}},
      {"no material named, the slicer known",
       "; generated by Slic3r 1.3.0 on today\nM109 S200\nM140 S50\n" + std::string(kPart), PlaPrinter(),
       {"material note: the job names no material (Slic3r 1.3.0 wrote no '; filament_type =' line), so it is not "
        "compared; the printer has PLA loaded"}},
      {"Cura's material profile id", ";EXTRUDER_TRAIN.0.MATERIAL.GUID:506c9f0d\nM109 S200\nM140 S50\n" +
                                         std::string(kPart),
       PlaPrinter(),
       {"material note: the job names no material (its header names only a material profile, 506c9f0d), so it is "
        "not compared; the printer has PLA loaded"}},
      {"an unheated bed", "; filament_type = PLA\nM109 S200\n" + std::string(kPart), PlaPrinter(),
       {"bedTemperature note: the job does not heat the bed; the printer's PLA cartridge is meant for a 45 C bed"}},
      {"the printer does not say its material", "; filament_type = PETG\nM109 S240\n" + std::string(kPart),
       unknownMaterial,
       {"material note: the job is sliced for PETG; the printer does not say which material is loaded (it reports "
        "'Unknown'), so the temperatures are not compared either"}},
      {"T1 on a one-extruder printer", "; filament_type = PLA\nM140 S50\nT0\nG1 X60 Y60 E1\nT1\nG1 X70 Y70 E2\n",
       PlaPrinter(),
       {"extruder refuse: the job uses extruder 2 (T1, from line 5); the printer has one extruder"}},
      {"T1 with no cartridge in extruder 2", "; filament_type = PLA;PLA\nM140 S50\nT1\nG1 X60 Y60 E1\n",
       DuoPrinter(empty),
       {"extruder refuse: the job uses extruder 2 (T1, from line 3); the printer has no cartridge in extruder 2"}},
      {"T1 with extruder 2 not reported", "M140 S50\nT1\nG1 X60 Y60 E1\n", DuoPrinter(unreported),
       {"extruder refuse: the job uses extruder 2 (T1, from line 2); the printer reports no cartridge for extruder 2",
        "material note: the job names no material, so it is not compared"}},
      {"two materials, the second wrong", "; filament_type = PLA;PETG\nM140 S50\nT0\nG1 X60 Y60 E1\nT1\nG1 X70 E2\n",
       DuoPrinter(Cartridge(2, "ABS", 210, 90)),
       {"material refuse: the job is sliced for PETG in extruder 2 (T1); the printer has ABS loaded in extruder 2"}},
      {"T1 hotter than its ABS", "M140 S50\nT0\nG1 X60 Y60 E1\nT1\nM109 S260\nG1 X70 E2\n",
       DuoPrinter(Cartridge(2, "ABS", 210, 90)),
       {"material note: the job names no material, so it is not compared; the printer has loaded PLA in extruder 1 "
        "and ABS in extruder 2",
        "nozzleTemperature refuse: the job heats extruder 2 (T1) to 260 C (line 5); the printer's ABS cartridge in "
        "extruder 2 is set to 210 C, which allows 185 to 235 C"}},
      {"wider than the bed", "; filament_type = PLA\nM140 S50\nG1 X0 Y10 E1\nG1 X150.4 Y100 E2\nG1 X-5 Y12\n",
       PlaPrinter(),
       {"extent refuse: the job is 155.4 mm wide (X from -5.0 to 150.4 mm); the printer's bed is 140 mm wide"}},
      // A full circle about (72, 70) whose only written point is its start.
      {"an arc's bulge", "; filament_type = PLA\nM140 S50\nG1 X0 Y70\nG2 I72 J0 E5\n", PlaPrinter(),
       {"extent refuse: the job is 144.0 mm wide (X from 0.0 to 144.0 mm); the printer's bed is 140 mm wide",
        "extent refuse: the job is 144.0 mm deep (Y from -2.0 to 142.0 mm); the printer's bed is 140 mm wide"}},
      {"as wide as the bed", "; filament_type = PLA\nM140 S50\nG1 X0 Y0 E1\nG1 X140.4 Y140 E2\n", PlaPrinter(), {}},
      {"the bed width not known", "; filament_type = PLA\nM140 S50\nG1 X0 Y0 E1\nG1 X100 Y50 E2\n", noWidth,
       {"extent note: the printer's bed width is not known, so the job's size (100.0 x 50.0 mm) is not compared with "
        "it"}},
      {"the cartridges not read", "; filament_type = PETG\nM109 S250\nT1\n" + std::string(kPart), unread,
       {"material note: the printer's cartridges could not be read: the job's material and temperatures are not "
        "compared with them",
        "extruder refuse: the job uses extruder 2 (T1, from line 3); the printer has one extruder"}},
  };
  for (const Case& c : cases) {
    // Parsing and comparing run together here, so a wrong line number or material in a sentence
    // may come from the reader as well as from the check.
    const PreflightResult result = CheckPreflight(NeedsOf(c.job), c.printer);
    EXPECT_EQ(Lines(result), c.findings) << c.name;
    // Whether the job is refused follows from the expected sentences: one refusal is enough, and
    // notes alone let the job through. The spaces and colon around the word match the place where
    // Lines puts the severity, so the word elsewhere in a sentence does not count.
    const bool refuses = std::any_of(c.findings.begin(), c.findings.end(),
                                     [](const std::string& f) { return f.find(" refuse: ") != std::string::npos; });
    EXPECT_EQ(result.refused(), refuses) << c.name;
  }
}

// Checks the fields a client reads, apart from the sentence meant for people.
TEST(preflight_check, the_refusal_as_json) {
  // The only tool used is T1, whose material is the second in the list, PETG. The printer has one
  // extruder, so T1 has nothing to be compared with, and the unheated bed adds no note about the
  // PLA cartridge either.
  const PreflightResult result =
      CheckPreflight(NeedsOf("; filament_type = PLA;PETG\nT1\nG1 X1 Y1 E1\n"), PlaPrinter());
  ASSERT_TRUE(result.refused());
  const nlohmann::json body = PreflightRefusalJson(result);
  EXPECT_EQ(body["reason"], "preflight");
  // The type and size are asserted first, because indexing a constant JSON array beyond its end is
  // undefined and would not fail cleanly.
  ASSERT_TRUE(body["findings"].is_array());
  ASSERT_EQ(body["findings"].size(), 1u);  // T1 is refused; its material is not compared with a cartridge it lacks
  const nlohmann::json& finding = body["findings"][0];
  EXPECT_EQ(finding["kind"], "extruder");
  EXPECT_EQ(finding["severity"], "refuse");
  EXPECT_EQ(finding["text"], "the job uses extruder 2 (T1, from line 2); the printer has one extruder");
  // The tool is numbered from 0 as in the G-code, while the sentence numbers extruders from 1:
  // tool 1 is extruder 2.
  EXPECT_EQ(finding["tool"], 1);
  EXPECT_EQ(finding["line"], 2);
  // The two sides of the comparison also come as short separate values, so a client need not take
  // the sentence apart.
  EXPECT_EQ(finding["job"], "T1");
  EXPECT_EQ(finding["printer"], "1 extruder");

  // The needs passed here come from another job than the result. That shows where each part is
  // taken from: "refused" from the result of the T1 job, "job" from the PETG needs, and "printer"
  // from the facts.
  const nlohmann::json full = PreflightJson(result, NeedsOf("; filament_type = PETG\nG1 X1 Y1 E1\n"), PlaPrinter());
  EXPECT_EQ(full["refused"], true);
  EXPECT_EQ(full["job"]["tools"][0]["material"], "PETG");
  EXPECT_EQ(full["printer"]["cartridges"][0]["material"], "PLA");
  EXPECT_EQ(full["printer"]["bedWidth"], 140);
  // What the server puts into its answer survives a round trip through text.
  EXPECT_EQ(nlohmann::json::parse(body.dump()), body);
}

}  // namespace
}  // namespace jexprint::test
