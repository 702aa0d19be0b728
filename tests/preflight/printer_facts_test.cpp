// Material names brought to one form, and what the printer's capabilities
// answer says of its cartridges, extruders and bed.
#include <gtest/gtest.h>

#include <string>

#include "preflight_materials.h"
#include "preflight_printer.h"

namespace jexprint::test {
namespace {

TEST(preflight_materials, names_compare_by_family) {
  struct Case {
    const char* name;
    const char* family;
  };
  const Case cases[] = {
      {"PLA", "PLA"},      {"pla", "PLA"},          {"PLA+", "PLA"},   {"Pla Plus", "PLA"}, {"PLA Pro", "PLA"},
      {"PETG", "PETG"},    {"PET-G", "PETG"},       {"PET", "PETG"},   {"petg+", "PETG"},   {"ABS", "ABS"},
      {"ABS+", "ABS"},     {"TPU", "TPE"},          {"FLEX", "TPE"},   {"Flexible", "TPE"}, {"TPE", "TPE"},
      {"Nylon", "PA"},     {"PA", "PA"},            {"ASA", "ASA"},    {"HIPS", "HIPS"},    {"PVA", "PVA"},
      {"PLA-CF", "PLACF"}, {"  ", ""},              {"PRO", "PRO"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalMaterial(c.name), c.family) << c.name;
  EXPECT_NE(CanonicalMaterial("PLA"), CanonicalMaterial("PETG"));
  EXPECT_EQ(SplitMaterialList("PLA; PETG ;\"ABS\""), (std::vector<std::string>{"PLA", "PETG", "ABS"}));
  EXPECT_EQ(SplitMaterialList("PLA"), std::vector<std::string>{"PLA"});
}

TEST(preflight_materials, what_a_cartridge_type_says) {
  struct Case {
    const char* type;
    const char* display;
    bool loaded;
    const char* material;
  };
  const Case cases[] = {
      {"#psk3d:PLA", "Primary Extruder: JEX PLA", true, "PLA"},
      {"#psk3d:ABS", "Second Extruder: JEX ABS", true, "ABS"},
      {"#psk3d:TPE", "Primary Extruder: JEX Flexible", true, "TPE"},
      {"No Cartridge", "Primary Extruder: No Cartridge", false, ""},
      {"Unknown", "Primary Extruder: JEX Unknown", true, ""},
      // A professional model's answer with a cartridge of another material
      // keeps the template's ABS element as it was.
      {"psk3d:ABS", "ABS (210*C/90*C)", true, ""},
      {"psk3d:ABS", "No Cartridge", false, ""},
  };
  for (const Case& c : cases) {
    const CartridgeMaterial cartridge = ReadCartridgeMaterial(c.type, c.display);
    EXPECT_EQ(cartridge.loaded, c.loaded) << c.type << " " << c.display;
    EXPECT_EQ(cartridge.material, c.material) << c.type << " " << c.display;
  }
  ASSERT_TRUE(CartridgeTemperatures("PLA"));
  EXPECT_EQ(CartridgeTemperatures("PLA")->nozzle, 190);
  EXPECT_EQ(CartridgeTemperatures("ABS")->bed, 90);
  EXPECT_FALSE(CartridgeTemperatures("PETG"));
  EXPECT_FALSE(CartridgeTemperatures(""));
}

std::string Slot(const std::string& name, const std::string& display, const std::string& type) {
  return "<psk3dx:" + name + "><psk:DisplayName>" + display + "</psk:DisplayName><psk3d:Job3DMaterialType>" + type +
         "</psk3d:Job3DMaterialType><psk3d:MaterialColor>#FFFFFF</psk3d:MaterialColor></psk3dx:" + name + ">";
}

TEST(preflight_printer, cartridges_extruders_and_bed_from_the_capabilities) {
  const std::string width140 = "<psk3d:Job3DOutputAreaWidth>140</psk3d:Job3DOutputAreaWidth>";
  // A one-extruder model with a PLA cartridge: the material's temperatures.
  {
    const PrinterFacts facts = ReadPrinterFactsFromXml(
        width140 + Slot("Material1", "Primary Extruder: JEX PLA", "#psk3d:PLA"), std::nullopt, 1);
    EXPECT_TRUE(facts.capabilitiesRead);
    EXPECT_EQ(facts.extruders, 1);
    EXPECT_EQ(facts.bedWidth, 140);
    ASSERT_EQ(facts.cartridges.size(), 1u);
    EXPECT_TRUE(facts.cartridges[0].reported);
    EXPECT_TRUE(facts.cartridges[0].loaded);
    EXPECT_EQ(facts.cartridges[0].material, "PLA");
    EXPECT_EQ(facts.cartridges[0].nozzleTemperature, 190);
    EXPECT_EQ(facts.cartridges[0].bedTemperature, 45);
    EXPECT_FALSE(facts.cartridges[0].temperaturesReported);
  }
  // The library's job parameters give the bed it turns about; they win.
  EXPECT_EQ(ReadPrinterFactsFromXml(width140, 150, 1).bedWidth, 150);
  // Micrometres in the configuration.
  EXPECT_EQ(ReadPrinterFactsFromXml("<psk3d:Job3DOutputAreaWidth>200000</psk3d:Job3DOutputAreaWidth>", {}, 1).bedWidth,
            200);
  // A two-extruder model whose answer has no second slot: the library
  // removes the slot of an extruder it has no cartridge for.
  {
    const PrinterFacts facts =
        ReadPrinterFactsFromXml(Slot("Material1", "Primary Extruder: JEX ABS", "#psk3d:ABS"), std::nullopt, 2);
    EXPECT_EQ(facts.extruders, 2);
    ASSERT_NE(facts.cartridge(2), nullptr);
    EXPECT_FALSE(facts.cartridge(2)->reported);
    EXPECT_EQ(facts.cartridge(1)->material, "ABS");
  }
  // Both slots; the second holds no cartridge.
  {
    const PrinterFacts facts = ReadPrinterFactsFromXml(
        Slot("Material1", "Primary Extruder: JEX PLA", "#psk3d:PLA") +
            Slot("Material2", "Second Extruder: JEX No Cartridge", "No Cartridge"),
        std::nullopt, 0);
    EXPECT_EQ(facts.extruders, 2);  // from the answer, the model being unknown
    ASSERT_NE(facts.cartridge(2), nullptr);
    EXPECT_TRUE(facts.cartridge(2)->reported);
    EXPECT_FALSE(facts.cartridge(2)->loaded);
  }
  // A professional model reports the temperatures it is set to.
  {
    const std::string temperatures =
        "<psk3dx:platformtemperature>60</psk3dx:platformtemperature>"
        "<psk3dx:extrudertemperature>205</psk3dx:extrudertemperature>";
    const PrinterFacts facts = ReadPrinterFactsFromXml(
        Slot("MaterialPLA", "Primary Extruder: JEX PLA(205*C/60*C)", "#psk3d:PLA") + temperatures, 200, 1);
    ASSERT_EQ(facts.cartridges.size(), 1u);
    EXPECT_EQ(facts.cartridges[0].material, "PLA");
    EXPECT_EQ(facts.cartridges[0].nozzleTemperature, 205);
    EXPECT_EQ(facts.cartridges[0].bedTemperature, 60);
    EXPECT_TRUE(facts.cartridges[0].temperaturesReported);
    // A PVA cartridge: the ABS element stays the template's; the
    // temperatures are still the printer's.
    const PrinterFacts other =
        ReadPrinterFactsFromXml(Slot("MaterialABS", "ABS (210*C/90*C)", "psk3d:ABS") + temperatures, 200, 1);
    EXPECT_TRUE(other.cartridges[0].loaded);
    EXPECT_EQ(other.cartridges[0].material, "");
    EXPECT_EQ(other.cartridges[0].nozzleTemperature, 205);
  }
  // A one-extruder model's answer that kept both material elements: the
  // merged one says what is loaded.
  {
    const PrinterFacts facts = ReadPrinterFactsFromXml(
        Slot("MaterialABS", "JEX ABS", "psk3d:ABS") + Slot("MaterialPLA", "JEX PLA", "#psk3d:PLA"), 250, 1);
    ASSERT_EQ(facts.cartridges.size(), 1u);
    EXPECT_EQ(facts.cartridges[0].material, "PLA");
  }
  // No answer: the model's extruders, nothing reported.
  {
    const PrinterFacts facts = ReadPrinterFactsFromXml("", 140, 2);
    EXPECT_FALSE(facts.capabilitiesRead);
    EXPECT_EQ(facts.bedWidth, 140);
    ASSERT_EQ(facts.cartridges.size(), 2u);
    EXPECT_FALSE(facts.cartridges[0].reported);
  }
}

}  // namespace
}  // namespace jexprint::test
