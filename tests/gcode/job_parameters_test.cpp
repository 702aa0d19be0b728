/*
 * Checks what is read out of a job's XML settings: the number of start-up command lines, the bed
 * width and the prime-line strokes. Command and Block build small settings texts in the expected
 * tag form, and the tables then bend that form to fix the edge cases. The width tests also need a
 * device table, which their fixture loads before each test and clears afterwards, because the
 * default width depends on the device.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/supported_devices.h"
#include "gcode/job_parameters.h"
#include "support/temp_dir.h"

namespace {

using jex::PrimeLineSegment;

std::string Command(const std::string& text) { return "  <psk3dx:command>" + text + "</psk3dx:command>"; }

// Puts each entry on a line of its own, which matters because commands are recognised line by
// line: the case with tags split over two lines counts none.
std::string Block(const std::string& name, const std::vector<std::string>& lines) {
  std::string block = "<psk3dx:" + name + ">\r\n";
  for (const std::string& line : lines) block += line + "\r\n";
  return block + "</psk3dx:" + name + ">\r\n";
}

TEST(job_parameters_test, skip_line_counts_command_lines) {
  const std::string pre = Block("precommands", {Command("G28"), Command("M104 S200"), Command("$materialsetup"),
                                                Command("G1 X10 Y5"), Command("G1 X190 Y5")});
  const std::string pla = Block("MaterialPLA", {Command("M140 S60"), Command("M109 S210"), Command("G92 E0")});
  const std::string abs = Block("MaterialABS", {Command("M140 S100"), Command("M109 S240")});
  struct Case {
    const char* name;
    std::string config;
    int32_t skipLine;
  };
  // The $materialsetup command is not counted itself, and each material block adds its command
  // lines less one. With both materials that gives 4 + (3 - 1) + (2 - 1) = 7, and a PLA block
  // without command lines gives 0 - 1 = -1.
  const Case cases[] = {
      {"no blocks", "<xml/>", 0},
      {"precommands and PLA", pre + pla, 6},  // 4 + 3 - 1
      {"both material blocks count", pre + pla + abs, 7},
      {"PLA without command lines", Block("MaterialPLA", {"  nothing"}), -1},
      {"mention outside the tags is no command line", Block("precommands", {"$materialsetup", Command("G28")}), 1},
      {"opening tag only", "<psk3dx:precommands>\n" + Command("G28") + "\n", 0},
      {"command tags split over lines", Block("precommands", {"<psk3dx:command>G28", "</psk3dx:command>"}), 0},
      {"a closing tag before the opening one counts", Block("precommands", {"</psk3dx:command> <psk3dx:command>"}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jex::getSkipLine(c.config), c.skipLine);
  }
}

class BedWidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device table outlives a single test, so it is emptied here as well as in TearDown;
    // otherwise entries loaded elsewhere could decide the defaults.
    jex::ClearSupportedDevicesForTesting();
    // ENC is encoding only and PRO is encoding and professional. The tests also ask for OTHER,
    // which is left out of the table on purpose to stand for an unlisted device.
    jex::test::WriteTextFile(dir.File("SupportDevices.xml"),
                             "<r><Device><VIDPID>ENC</VIDPID><isEncoding>true</isEncoding></Device>"
                             "<Device><VIDPID>PRO</VIDPID><isEncoding>true</isEncoding>"
                             "<isProfessional>true</isProfessional></Device></r>");
    jex::LoadSupportedDevices(dir.File("SupportDevices.xml").c_str());
  }
  void TearDown() override { jex::ClearSupportedDevicesForTesting(); }
  jex::test::TempDir dir;
};

TEST_F(BedWidthTest, width_element_and_defaults) {
  auto width = [](const std::string& text) {
    return "<psk3d:Job3DOutputAreaWidth>" + text + "</psk3d:Job3DOutputAreaWidth>";
  };
  struct Case {
    std::string config;
    const char16_t* device;
    int32_t want;
  };
  // A width above 1000 is divided by 1000 as a whole number, so 220000 gives 220 and 1001 gives 1,
  // while 1000 stays. Without a readable number in a closed element the device decides: 150 for
  // ENC, 200 for PRO and for an unlisted one. 99999999999 does not fit 32 bits and counts as
  // unreadable.
  const Case cases[] = {
      {width("220"), u"ENC", 220},     {width("220000"), u"ENC", 220}, {width("1000"), u"ENC", 1000},
      {width("1001"), u"ENC", 1},      {width("  +230 mm"), u"OTHER", 230},
      {"", u"ENC", 150},               {"", u"PRO", 200},              {"", u"OTHER", 200},
      {width("wide"), u"ENC", 150},    {width("99999999999"), u"OTHER", 200},
      {"<psk3d:Job3DOutputAreaWidth>220", u"OTHER", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(jex::getPrintBedWidth(c.config, c.device), c.want);
  }
}

TEST(job_parameters_test, prime_lines_from_precommands) {
  // A line needs both "G1 X" somewhere in it and a command element, so G28 and the last line drop
  // out.
  const std::string config = Block(
      "precommands", {Command("G28"), Command("G1 X10.7 Y-3 F3000"), Command("G1 X190 Y5 E15"),
                      "<!-- G1 X -->" + Command("G1 Z5"), "G1 X20 Y20 outside any command"});
  std::vector<std::string> commands;
  std::vector<PrimeLineSegment> segments = jex::getPrimeLines(config, commands);
  // The third line counts: "G1 X" stands in the line, if outside its tags.
  EXPECT_EQ(commands, (std::vector<std::string>{"G1 X10.7 Y-3 F3000", "G1 X190 Y5 E15", "G1 Z5"}));
  ASSERT_EQ(segments.size(), 1u);  // the third command has no partner
  // Coordinates lose their fraction, so X10.7 becomes 10; the case with X-20.9 below shows that
  // the cut goes towards zero.
  EXPECT_EQ(segments[0].x0, 10.0);
  EXPECT_EQ(segments[0].y0, -3.0);
  EXPECT_EQ(segments[0].x1, 190.0);
  EXPECT_EQ(segments[0].y1, 5.0);

  commands.clear();
  EXPECT_TRUE(jex::getPrimeLines("<none/>", commands).empty());
  EXPECT_TRUE(commands.empty());
}

TEST(job_parameters_test, segments_from_commands) {
  struct Case {
    std::vector<std::string> commands;
    std::vector<PrimeLineSegment> want;
  };
  // Commands are taken two at a time, start point then end point, and an odd one at the end is
  // dropped: five commands give two segments. A blank right after the X, as in "X 30", makes the
  // value 0.
  const Case cases[] = {
      {{}, {}},
      {{"G1 X5 Y6"}, {}},
      {{"G1 X5 Y6", "G1 X7 Y8"}, {{5, 6, 7, 8}}},
      {{"G1 X5 Y6", "G1 X7 Y8", "G1 X1 Y1", "G1 X2 Y2", "G1 X9"}, {{5, 6, 7, 8}, {1, 1, 2, 2}}},
      {{"12 Y3", "G1 Xabc Y"}, {{12, 3, 0, 0}}},  // no X: the first word; unreadable: 0
      {{"G1 X-20.9 Y+4", "G1 X 30 Y7"}, {{-20, 4, 0, 7}}},
  };
  for (const Case& c : cases) {
    std::vector<PrimeLineSegment> got = jex::toPrimeLineSegments(c.commands);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the length of
    // got.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x0, c.want[i].x0);
      EXPECT_EQ(got[i].y0, c.want[i].y0);
      EXPECT_EQ(got[i].x1, c.want[i].x1);
      EXPECT_EQ(got[i].y1, c.want[i].y1);
    }
  }
}

}  // namespace
