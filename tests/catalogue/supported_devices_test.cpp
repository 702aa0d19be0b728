/*
 * Checks how the supported-device catalogue is read from XML and how lookups by VIDPID answer.
 * Tests hand XML text to the fixture, which writes it to a temporary file and loads it into one
 * process-wide list; they then inspect that list directly or ask the flag and machine-type
 * functions. A loaded catalogue ignores further loads, so it has to be cleared before another can
 * be read, and the fixture does this around each test. The last tests use the sample catalogue and
 * the path derived from the host's directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/supported_devices.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::TempDir;
using jex::test::U8;
using jex::test::WriteTextFile;

class CatalogueTest : public ::testing::Test {
 protected:
  // Clearing on both sides keeps devices from leaking in from an earlier test or out to a later
  // one in the same process.
  void SetUp() override { ClearSupportedDevicesForTesting(); }
  void TearDown() override { ClearSupportedDevicesForTesting(); }
  void Load(const std::string& xml) {
    WriteTextFile(dir.File("SupportDevices.xml"), xml);
    LoadSupportedDevices(dir.File("SupportDevices.xml").c_str());
  }
  TempDir dir;
};

TEST_F(CatalogueTest, reads_devices_of_any_root_in_file_order) {
  // The VIDPID under Other must not create a device, and the repeated VIDPID inside the first
  // Device must not replace the earlier value.
  Load(R"(<?xml version="1.0"?>
<Anything>
  <Other><VIDPID>ignored</VIDPID></Other>
  <Device>
    <VIDPID>VID_6B2E&amp;PID_0A11</VIDPID><Manufacturer>JEX</Manufacturer><Model>M1</Model>
    <HardwareID>3DPrinter\M1</HardwareID><MachineType>F1A</MachineType>
    <PrimeLine1>G1 X1 Y2</PrimeLine1><PrimeLine2>G1 X3 Y4</PrimeLine2><BedAreaWidth>140</BedAreaWidth>
    <VIDPID>second is ignored</VIDPID>
  </Device>
  <Device><VIDPID>VID_6B2E&amp;PID_0C41</VIDPID><isSuper>TRUE</isSuper></Device>
</Anything>)");
  const auto& devices = SupportedDevices();
  ASSERT_EQ(devices.size(), 2u);
  const SupportedDevice& first = *devices[0];
  EXPECT_EQ(U8(*first.VIDPID), "VID_6B2E&PID_0A11");
  EXPECT_EQ(U8(*first.Manufacturer), "JEX");
  EXPECT_EQ(U8(*first.Model), "M1");
  EXPECT_EQ(U8(*first.HardwareID), "3DPrinter\\M1");
  EXPECT_EQ(U8(*first.PrimeLine1), "G1 X1 Y2");
  EXPECT_EQ(U8(*first.PrimeLine2), "G1 X3 Y4");
  EXPECT_EQ(first.BedAreaWidth, 140);
  const SupportedDevice& second = *devices[1];
  // An element that is absent leaves its text without a value, while a missing number reads as 0.
  EXPECT_FALSE(second.Manufacturer.has_value());
  EXPECT_FALSE(second.MachineType.has_value());
  EXPECT_EQ(second.BedAreaWidth, 0);
  EXPECT_TRUE(IsSuperDevice(u"VID_6B2E&PID_0C41"));
  EXPECT_FALSE(IsSuperDevice(u"VID_6B2E&PID_0A11"));
}

TEST_F(CatalogueTest, flags_are_true_only_for_true_in_any_case) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"1", false},
               {"yes", false}, {"", false},    {" true", false}};
  // Each case gets its own VIDPID, ID0 to ID6, so a lookup can only be answered by the device
  // carrying that case's flag text.
  std::string xml = "<r>";
  for (size_t i = 0; i < std::size(cases); ++i)
    xml += "<Device><VIDPID>ID" + std::to_string(i) + "</VIDPID><isEncoding>" + cases[i].text +
           "</isEncoding></Device>";
  Load(xml + "</r>");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(IsEncodingDevice(jex::test::U16("ID" + std::to_string(i))), cases[i].want) << cases[i].text;
}

TEST_F(CatalogueTest, bed_width_is_the_leading_number) {
  struct Case {
    const char* text;
    // Leading blanks and a sign are accepted and reading stops at the first other character, so
    // "+7x" gives 7. Without digits the width is 0, and a number too large for 32 bits is held at
    // INT32_MAX.
    int32_t want;
  } cases[] = {{"250mm", 250}, {"abc", 0}, {"  -12", -12}, {"+7x", 7}, {"", 0}, {"99999999999", INT32_MAX}};
  std::string xml = "<r>";
  for (const auto& c : cases) xml += std::string("<Device><BedAreaWidth>") + c.text + "</BedAreaWidth></Device>";
  Load(xml + "</r>");
  // Stops the test on a wrong count, since the loop below indexes the list by case number.
  ASSERT_EQ(SupportedDevices().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(SupportedDevices()[i]->BedAreaWidth, cases[i].want) << cases[i].text;
}

TEST_F(CatalogueTest, texts_are_widened_byte_by_byte_and_cut_to_63) {
  std::string eighty(80, 'G');
  Load("<r><Device><PrimeLine1>" + eighty + "</PrimeLine1><Model>Caf\xC3\xA9</Model><MachineType></MachineType></Device></r>");
  const SupportedDevice& d = *SupportedDevices().at(0);
  // Of the 80 characters written, 63 are kept.
  EXPECT_EQ(d.PrimeLine1->size(), 63u);
  // The two UTF-8 bytes of the accented letter become two characters.
  ASSERT_EQ(d.Model->size(), 5u);
  EXPECT_EQ((*d.Model)[3], char16_t{0xC3});
  EXPECT_EQ((*d.Model)[4], char16_t{0xA9});
  // An element that is present but empty yields an empty text, unlike an absent one, which yields
  // no value.
  ASSERT_TRUE(d.MachineType.has_value());
  EXPECT_TRUE(d.MachineType->empty());
}

TEST_F(CatalogueTest, membership_is_exact_and_keeps_duplicates) {
  Load("<r><Device><VIDPID>VID_6B2E&amp;PID_0C41</VIDPID><isSuper>true</isSuper></Device>"
       "<Device><VIDPID>VID_6B2E&amp;PID_0C41</VIDPID><isSuper>true</isSuper></Device>"
       "<Device><isEncoding>true</isEncoding></Device></r>");
  // Devices with the same VIDPID are not merged: the two equal entries and the one without an id
  // make three.
  EXPECT_EQ(SupportedDevices().size(), 3u);
  EXPECT_TRUE(IsSuperDevice(u"VID_6B2E&PID_0C41"));
  // Near misses: other letter case, one character short, one character too long. A prefix
  // comparison would wrongly accept one of the last two.
  EXPECT_FALSE(IsSuperDevice(u"vid_6b2e&pid_0c41"));
  EXPECT_FALSE(IsSuperDevice(u"VID_6B2E&PID_0C4"));
  EXPECT_FALSE(IsSuperDevice(u"VID_6B2E&PID_0C411"));
  EXPECT_TRUE(IsEncodingDevice(u""));  // flagged device without VIDPID
  EXPECT_FALSE(IsProfessionalDevice(u""));
}

TEST_F(CatalogueTest, machine_type_answers_fxx_when_nothing_matches) {
  EXPECT_EQ(getMachineType(u"VID_6B2E&PID_0B21"), "FXX");  // empty catalogue
  Load("<r><Device><VIDPID>A</VIDPID><MachineType>F3E</MachineType></Device>"
       "<Device><VIDPID>A</VIDPID><MachineType>second</MachineType></Device>"
       "<Device><VIDPID>B</VIDPID></Device></r>");
  // Two devices share the id A, and the first in file order answers.
  EXPECT_EQ(getMachineType(u"A"), "F3E");
  // B is listed but has no MachineType, so it gets the same answer as the unlisted C.
  EXPECT_EQ(getMachineType(u"B"), "FXX");
  EXPECT_EQ(getMachineType(u"C"), "FXX");
}

TEST_F(CatalogueTest, is_loaded_once) {
  Load("<r><Device><VIDPID>A</VIDPID></Device></r>");
  // This file has two devices, so either a replacement or an addition would show up in the count
  // or in the first id.
  Load("<r><Device><VIDPID>B</VIDPID></Device><Device/></r>");
  ASSERT_EQ(SupportedDevices().size(), 1u);
  EXPECT_EQ(U8(*SupportedDevices()[0]->VIDPID), "A");
}

TEST_F(CatalogueTest, bad_files_leave_the_catalogue_empty) {
  // The binary text passes its length, 12, explicitly because it starts with a zero byte that
  // would otherwise end it at once. The last two texts hold a device before the XML breaks, so
  // they show that a partly read catalogue is not kept.
  const std::string cases[] = {
      "",
      "not xml at all",
      std::string("\x00\x01\x02\xFF\xFE binary", 12),
      "<r><Device><VIDPID>A</VIDPID></Device>",  // cut off before the root ends
      "<r><Device><VIDPID>A</VIDPI></Device></r>",
  };
  for (const auto& xml : cases) {
    // Without this, a catalogue left by one text would block the load of the next.
    ClearSupportedDevicesForTesting();
    Load(xml);
    EXPECT_TRUE(SupportedDevices().empty()) << xml;
  }
  ClearSupportedDevicesForTesting();
  LoadSupportedDevices(dir.File("missing.xml").c_str());
  EXPECT_TRUE(SupportedDevices().empty());
}

TEST_F(CatalogueTest, sample_catalogue_has_every_kind_of_model) {
  LoadSupportedDevices(JEX_SOURCE_DIR "/data/MS3DPrint/SupportDevices.xml");
  ASSERT_GE(SupportedDevices().size(), 5u);
  EXPECT_FALSE(IsEncodingDevice(u"VID_6B2E&PID_0A11"));
  EXPECT_TRUE(IsEncodingDevice(u"VID_6B2E&PID_0B21"));
  EXPECT_TRUE(IsProfessionalDevice(u"VID_6B2E&PID_0B31"));
  EXPECT_TRUE(IsPlusSeriesDevice(u"VID_6B2E&PID_0A21"));
  EXPECT_TRUE(IsSuperDevice(u"VID_6B2E&PID_0C41"));
  EXPECT_EQ(getMachineType(u"VID_6B2E&PID_0B21"), "F3E");
}

#ifndef _WIN32
// JEX_HOST_DIR stands in for the host's directory on Linux only.
TEST_F(CatalogueTest, path_is_beside_the_host_executable) {
  // The trailing slash is there on purpose: the directory must come back without it, and the
  // catalogue path must not contain a double slash.
  jex::test::ScopedEnv host("JEX_HOST_DIR", "/opt/host/");
  EXPECT_EQ(GetProcessDirectory(), "/opt/host");
  EXPECT_EQ(SupportedDevicesPath(), "/opt/host/MS3DPrint/SupportDevices.xml");
}
#endif

}  // namespace
