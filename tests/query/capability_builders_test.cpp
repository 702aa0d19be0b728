/*
 * Checks the functions that edit a capability template as plain text, each called directly with a
 * string and a parsed cartridge record. Cartridge replies become records through Record, and the
 * builders then swap known placeholder texts inside a material element or remove the element. The
 * result is a new string, compared in full where the exact output matters. Slot templates use
 * Material1 and Material2, while professional and super templates use one element for ABS and one
 * for PLA. Text that lacks a complete element or the expected placeholder comes back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "query/capability_merge.h"
#include "query/cartridge_reply.h"
#include "state/cartridge_info.h"

namespace {

using namespace jex;

// Owns the record parsed from a reply. Dereferencing does not check for null, so use it only with
// replies that yield a record. Tests that need unusual values change the fields through info after
// parsing.
struct Record {
  std::unique_ptr<CartridgeInfo> info;
  explicit Record(const char* reply) { ParseCartridgeReply(reply, &info); }
  const CartridgeInfo& operator*() const { return *info; }
};

// Both slots carry the same placeholders, so a builder that replaced text outside its own element
// would show up in the comparison.
const char kSlots[] =
    "<r><psk3dx:Material1><psk:DisplayName>Unknown</psk:DisplayName>"
    "<psk3d:Job3DMaterialType>Unknown</psk3d:Job3DMaterialType>"
    "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:Material1>"
    "<psk3dx:Material2><psk:DisplayName>Unknown</psk:DisplayName>"
    "<psk3d:Job3DMaterialType>Unknown</psk3d:Job3DMaterialType>"
    "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:Material2></r>";

TEST(query_test, slot_builders_fill_and_remove_and_leave_the_input_alone) {
  // In these replies the letter after XX selects the material and the last one the colour: A gives
  // ABS and K gives #000000.
  Record abs("w:1,XXA0K");
  const std::string input = kSlots;
  EXPECT_EQ(MergeMaterialSlot(input, *abs, 1),
            "<r><psk3dx:Material1><psk:DisplayName>Primary Extruder: JEX ABS</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#000000</psk3d:MaterialColor></psk3dx:Material1>"
            "<psk3dx:Material2><psk:DisplayName>Unknown</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>Unknown</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:Material2></r>");
  // Slot 2 gets the words "Second Extruder" and leaves Material1 with its placeholders, the mirror
  // image of the call above.
  EXPECT_EQ(MergeMaterialSlot(input, *abs, 2),
            "<r><psk3dx:Material1><psk:DisplayName>Unknown</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>Unknown</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:Material1>"
            "<psk3dx:Material2><psk:DisplayName>Second Extruder: JEX ABS</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#000000</psk3d:MaterialColor></psk3dx:Material2></r>");
  // Any slot other than 2 is slot 1.
  EXPECT_EQ(MergeMaterialSlot(input, *abs, 7), MergeMaterialSlot(input, *abs, 1));
  EXPECT_EQ(RemoveMaterialSlot(input, 1),
            "<r><psk3dx:Material2><psk:DisplayName>Unknown</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>Unknown</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:Material2></r>");
  // Removal takes the tags along with the contents, so nothing is left between the outer tags once
  // both are gone.
  EXPECT_EQ(RemoveMaterialSlot(RemoveMaterialSlot(input, 1), 2), "<r></r>");
  EXPECT_EQ(input, kSlots);
}

TEST(query_test, builders_skip_missing_placeholders_and_elements) {
  // P gives PLA and G gives green. The PLA colours here end in an additional 80, which the ABS
  // ones lack: B is #0000FF for ABS and #0000FF80 for PLA.
  Record pla("w:1,XXP0G");
  // Only the colour placeholder is there: the others are left out.
  const std::string partial =
      "<psk3dx:Material1><psk:DisplayName>Mine</psk:DisplayName>"
      "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:Material1>";
  // "Mine" is not the placeholder "Unknown", so it survives, and the absent material type element
  // is not added.
  EXPECT_EQ(MergeMaterialSlot(partial, *pla, 1),
            "<psk3dx:Material1><psk:DisplayName>Mine</psk:DisplayName>"
            "<psk3d:MaterialColor>#00FF0080</psk3d:MaterialColor></psk3dx:Material1>");
  // A begin tag without its end tag, or an end tag before its begin tag, is no element.
  const char* broken[] = {
      "<psk3dx:Material1><psk:DisplayName>Unknown</psk:DisplayName>",
      "</psk3dx:Material1> keep <psk3dx:Material1><psk:DisplayName>Unknown</psk:DisplayName> keep",
      "</psk3dx:MaterialPLA><psk3dx:MaterialPLA> <psk3dx:MaterialABS></psk3dx:MaterialABS>",
  };
  // The first text never closes its element and the second closes it before opening it. The third
  // has no Material1 at all, so the slot functions have nothing to work on there either.
  for (const char* text : broken) {
    EXPECT_EQ(MergeMaterialSlot(text, *pla, 1), text);
    EXPECT_EQ(RemoveMaterialSlot(text, 1), text);
  }
  // The PLA end tag precedes its begin tag, so nothing is removed, and the empty ABS element holds
  // no display text to replace.
  EXPECT_EQ(MergeNoCartridge(broken[2]), broken[2]);
  EXPECT_EQ(MergeTemperatures("", *pla), "");
  EXPECT_EQ(MergeProfessionalMaterial("", *pla), "");
}

TEST(query_test, temperature_builder_replaces_whole_elements) {
  Record abs("w:1,XXA0K");
  // Set after parsing to reach values outside the usual ones: a negative number and the largest
  // 32-bit one, whose ten digits must come out whole.
  abs.info->bedTemperature = -5;
  abs.info->extruderTemperature = 2147483647;
  // Temperature elements are replaced whatever they contain, even nothing. The "; ABS on" command
  // is matched by its text, and only its first occurrence changes.
  EXPECT_EQ(MergeTemperatures("<psk3dx:platformtemperature>old stuff</psk3dx:platformtemperature>"
                              "<psk3dx:extrudertemperature></psk3dx:extrudertemperature>"
                              "<psk3dx:command>; ABS on</psk3dx:command><psk3dx:command>; ABS on</psk3dx:command>",
                              *abs),
            "<psk3dx:platformtemperature>-5</psk3dx:platformtemperature>"
            "<psk3dx:extrudertemperature>2147483647</psk3dx:extrudertemperature>"
            "<psk3dx:command>; Unknown or open filament on</psk3dx:command><psk3dx:command>; ABS on</psk3dx:command>");
}

// The display placeholders include the space before the bracket, and the types lack the leading
// '#' that a filled element has.
const char kProfessional[] =
    "<psk3dx:MaterialABS><psk:DisplayName>ABS (210*C/90*C)</psk:DisplayName>"
    "<psk3d:Job3DMaterialType>psk3d:ABS</psk3d:Job3DMaterialType>"
    "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialABS>"
    "<psk3dx:MaterialPLA><psk:DisplayName>PLA (190*C/45*C)</psk:DisplayName>"
    "<psk3d:Job3DMaterialType>psk3d:PLA</psk3d:Job3DMaterialType>"
    "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialPLA>";

// A filled display text is the extruder, the maker, the material and then the temperatures with
// the extruder before the bed: 210 and 90 for ABS. For ABS and PLA the element of the other
// material is removed.
TEST(query_test, professional_builder_by_material) {
  struct Case {
    const char* reply;
    const char* expected;
  } cases[] = {
      {"w:1,XXA0B",
       "<psk3dx:MaterialABS><psk:DisplayName>Primary Extruder: JEX ABS(210*C/90*C)</psk:DisplayName>"
       "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>"
       "<psk3d:MaterialColor>#0000FF</psk3d:MaterialColor></psk3dx:MaterialABS>"},
      {"w:1,XXP0B",
       "<psk3dx:MaterialPLA><psk:DisplayName>Primary Extruder: JEX PLA(190*C/45*C)</psk:DisplayName>"
       "<psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>"
       "<psk3d:MaterialColor>#0000FF80</psk3d:MaterialColor></psk3dx:MaterialPLA>"},
      // Other materials: the PLA element goes, the ABS element keeps its placeholders.
      {"w:1,XXF0B",
       "<psk3dx:MaterialABS><psk:DisplayName>ABS (210*C/90*C)</psk:DisplayName>"
       "<psk3d:Job3DMaterialType>psk3d:ABS</psk3d:Job3DMaterialType>"
       "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialABS>"},
      {"w:1,XXz0B",
       "<psk3dx:MaterialABS><psk:DisplayName>ABS (210*C/90*C)</psk:DisplayName>"
       "<psk3d:Job3DMaterialType>psk3d:ABS</psk3d:Job3DMaterialType>"
       "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialABS>"},
  };
  for (const Case& c : cases) {
    Record record(c.reply);
    EXPECT_EQ(MergeProfessionalMaterial(kProfessional, *record), c.expected) << c.reply;
  }
  // "No Cartridge" as a name is shown without the maker and temperatures; the
  // material type decides which element is filled (PLA for anything but ABS).
  Record none("w:1,XX-0K");
  // Index 2 is the XXF0B case: this record also ends with the PLA element removed and the ABS
  // element untouched.
  EXPECT_EQ(MergeProfessionalMaterial(kProfessional, *none), cases[2].expected);
  Record renamed("w:1,XX-0K");
  // Makes a record whose name and type disagree, which the reply alone does not give here. The
  // name stays "No Cartridge" while the type now selects the PLA element.
  std::snprintf(renamed.info->materialType, sizeof renamed.info->materialType, "#psk3d:PLA");
  EXPECT_TRUE(MergeProfessionalMaterial(kProfessional, *renamed)
                  .find("<psk:DisplayName>Primary Extruder: No Cartridge</psk:DisplayName>") != std::string::npos);
}

TEST(query_test, super_builder_by_material) {
  // Here the display texts already read as finished names, unlike in the professional template, so
  // a filled element shows neither an extruder nor temperatures.
  const std::string super =
      "<psk3dx:MaterialABS><psk:DisplayName>JEX ABS</psk:DisplayName>"
      "<psk3d:Job3DMaterialType>psk3d:ABS</psk3d:Job3DMaterialType>"
      "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialABS>"
      "<psk3dx:MaterialPLA><psk:DisplayName>JEX PLA</psk:DisplayName>"
      "<psk3d:Job3DMaterialType>psk3d:PLA</psk3d:Job3DMaterialType>"
      "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialPLA>";
  Record abs("w:1,XXA0X");
  // Only the type and the colour change in the ABS element, and the PLA element is removed. X
  // gives #BE335A.
  EXPECT_EQ(MergeSuperMaterial(super, *abs),
            "<psk3dx:MaterialABS><psk:DisplayName>JEX ABS</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#BE335A</psk3d:MaterialColor></psk3dx:MaterialABS>");
  Record pla("w:1,XXP0X");
  EXPECT_EQ(MergeSuperMaterial(super, *pla),
            "<psk3dx:MaterialPLA><psk:DisplayName>JEX PLA</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#BE335A80</psk3d:MaterialColor></psk3dx:MaterialPLA>");
  Record renamed("w:1,XX-0X");
  std::snprintf(renamed.info->materialType, sizeof renamed.info->materialType, "#psk3d:PLA");
  // The name comes from the record and replaces "JEX PLA" without a maker in front of it.
  EXPECT_TRUE(MergeSuperMaterial(super, *renamed).find("<psk:DisplayName>No Cartridge</psk:DisplayName>") !=
              std::string::npos);
  // The no-cartridge merge keeps a super ABS element: its display text differs.
  EXPECT_EQ(MergeNoCartridge(super),
            "<psk3dx:MaterialABS><psk:DisplayName>JEX ABS</psk:DisplayName>"
            "<psk3d:Job3DMaterialType>psk3d:ABS</psk3d:Job3DMaterialType>"
            "<psk3d:MaterialColor>#FFFFFFFF</psk3d:MaterialColor></psk3dx:MaterialABS>");
}

TEST(query_test, builders_read_record_fields_only_to_their_size) {
  Record record("w:1,XXA0K");
  // Fields without a terminator: the display texts stop at the field's end.
  std::memset(record.info->name, 'N', sizeof record.info->name);
  // With no zero byte in either field, a copy that looked for one would run on into the
  // neighbouring memory.
  std::memset(record.info->color, 'C', sizeof record.info->color);
  std::string merged = MergeMaterialSlot(kSlots, *record, 1);
  // The closing tag belongs to the searched text. It must follow directly after 32 letters, and
  // after 12 in the colour, so one character too many fails the test.
  EXPECT_NE(merged.find("Primary Extruder: JEX " + std::string(32, 'N') + "</psk:DisplayName>"), std::string::npos);
  EXPECT_NE(merged.find("<psk3d:MaterialColor>" + std::string(12, 'C') + "</psk3d:MaterialColor>"), std::string::npos);
}

}  // namespace
