/*
 * Runs ReadAndMergeConfig from a template file on disk to the caller's UTF-16 buffer. A test makes
 * a context for a model and a file, attaches cartridge records and calls Merge, then looks at the
 * output, the log and the cached entry for the port. The model decides which elements are edited:
 * numbered slots, or one ABS and one PLA element. Failures must give 0 and leave both the buffer
 * and the cache as they were. The later tests swap the file system beneath the merge to provoke
 * read errors and short reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "query/capability_merge.h"
#include "query/temperature_reply.h"
#include "query_fixture.h"
#include "state/cartridge_info.h"
#include "state/merged_config_cache.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using namespace jex;
using namespace jex::test;

// Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// The element from `begin` through `end` in `text`, or "" when absent.
std::string ElementOf(const std::string& text, const std::string& begin, const std::string& end) {
  // Takes the first begin and the first end tag, each searched from the start, so an end tag that
  // comes first gives "". In "x<a>1</a>" from is 1 and to is 5, and 5 + 4 - 1 = 8 characters are
  // returned, both tags included.
  size_t from = text.find(begin);
  size_t to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  return text.substr(from, to + end.size() - from);
}

std::string Abs(const std::string& text) { return ElementOf(text, "<psk3dx:MaterialABS>", "</psk3dx:MaterialABS>"); }
std::string Pla(const std::string& text) { return ElementOf(text, "<psk3dx:MaterialPLA>", "</psk3dx:MaterialPLA>"); }
// The closing bracket is part of the tag, so Material1 cannot match a longer name that begins the
// same way.
std::string Slot1(const std::string& text) { return ElementOf(text, "<psk3dx:Material1>", "</psk3dx:Material1>"); }
std::string Slot2(const std::string& text) { return ElementOf(text, "<psk3dx:Material2>", "</psk3dx:Material2>"); }

// The duo template after the merge of an ABS cartridge with colour "K" in slot
// one and none in slot two, spelled out.
std::string WorkedExample(const std::string& file) {
  // Builds the expected text from the template itself, so that everything outside the two elements
  // must match byte for byte.
  std::string expected = file;
  const std::string material1 = Slot1(file);
  const std::string material2 = Slot2(file);
  // An empty element would be found at position 0, and the replacement below would insert text
  // there instead of replacing it.
  EXPECT_FALSE(material1.empty());
  EXPECT_FALSE(material2.empty());
  // Only the element's own characters go. The line break and the indentation around it stay in the
  // merged text.
  expected.replace(expected.find(material2), material2.size(), "");
  expected.replace(expected.find(material1), material1.size(),
                   "<psk3dx:Material1>\n"
                   "        <psk:DisplayName>Primary Extruder: JEX ABS</psk:DisplayName>\n"
                   "        <psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>\n"
                   "        <psk3d:MaterialColor>#000000</psk3d:MaterialColor>\n"
                   "      </psk3dx:Material1>");
  return expected;
}

using CapabilityMergeTest = QueryTest;

TEST_F(CapabilityMergeTest, worked_example_fills_slot_one_and_removes_slot_two) {
  // No port is named, and the entry is later looked up under /dev/ttyACM0, so that is the port the
  // fixture supplies.
  PrintContext* context = MakeContext(kDuoId, ConfigPath("duo.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXA0K");
  ASSERT_EQ(Merge(context), 1);

  const std::string expected = WorkedExample(ReadConfig("duo.xml"));
  EXPECT_EQ(OutputText(), expected);
  EXPECT_TRUE(IsWellFormedXml(OutputText()));

  // The answer is cached under the port with the file it came from.
  const MergedConfig* cached = FindMergedConfig(u"/dev/ttyACM0");
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->textBytes, 65536u);
  EXPECT_EQ(U8(cached->configPath.view()), ConfigPath("duo.xml"));
  // The cache stores the text as raw bytes, so the pointer is cast to UTF-16 before it is
  // compared. It must be the same text that the caller received.
  EXPECT_EQ(U8(reinterpret_cast<const char16_t*>(cached->text.get())), expected);

  const std::string log = LogText();
  EXPECT_TRUE(Has(log, "ReadAndMergeConfig() Using config file: " + ConfigPath("duo.xml") + "\n")) << log;
}

TEST_F(CapabilityMergeTest, two_extruders_with_only_the_second_known) {
  PrintContext* context = MakeContext(kDuoId, ConfigPath("duo.xml"));
  // Only the second record is set. A slot without a record is removed, whatever its number, and
  // the other keeps its own heading.
  SetCartridge(&context->cartridge2, "w:2,XXP0G");
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_EQ(Slot1(text), "");
  EXPECT_EQ(Slot2(text),
            "<psk3dx:Material2>\n"
            "        <psk:DisplayName>Second Extruder: JEX PLA</psk:DisplayName>\n"
            "        <psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>\n"
            "        <psk3d:MaterialColor>#00FF0080</psk3d:MaterialColor>\n"
            "      </psk3dx:Material2>");
  EXPECT_TRUE(IsWellFormedXml(text));
}

TEST_F(CapabilityMergeTest, both_extruders_and_the_no_cartridge_name) {
  PrintContext* context = MakeContext(kDuoId, ConfigPath("duo.xml"));
  SetCartridge(&context->cartridge1, "w:1,XX-0K");
  SetCartridge(&context->cartridge2, "w:2,XXF0R");
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_TRUE(Has(Slot1(text), "<psk:DisplayName>Primary Extruder: No Cartridge</psk:DisplayName>")) << text;
  EXPECT_TRUE(Has(Slot1(text), "<psk3d:Job3DMaterialType>No Cartridge</psk3d:Job3DMaterialType>"));
  EXPECT_TRUE(Has(Slot2(text), "<psk:DisplayName>Second Extruder: JEX Flexible</psk:DisplayName>"));
  EXPECT_TRUE(Has(Slot2(text), "<psk3d:Job3DMaterialType>#psk3d:TPE</psk3d:Job3DMaterialType>"));
  EXPECT_TRUE(Has(Slot2(text), "<psk3d:MaterialColor>#FF0000</psk3d:MaterialColor>"));
  // A second slot never says "No Cartridge" without the maker's name.
  SetCartridge(&context->cartridge2, "w:2,XX-0K");
  // Merges the same context again after its second record was replaced. The new text must come
  // from the file, not from the first answer, where this slot was already filled.
  ASSERT_EQ(Merge(context), 1);
  EXPECT_TRUE(Has(Slot2(OutputText()), "<psk:DisplayName>Second Extruder: JEX No Cartridge</psk:DisplayName>"));
}

TEST_F(CapabilityMergeTest, plain_model_without_records_loses_its_material_element) {
  PrintContext* context = MakeContext(kPlainId, ConfigPath("plain.xml"));
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  // Searched without the opening bracket, so a leftover end tag would be caught as well.
  EXPECT_FALSE(Has(text, "psk3dx:Material1"));
  EXPECT_TRUE(Has(text, "<psk3d:Job3DOutputAreaWidth>140</psk3d:Job3DOutputAreaWidth>"));
  EXPECT_TRUE(IsWellFormedXml(text));
}

TEST_F(CapabilityMergeTest, professional_abs_cartridge) {
  PrintContext* context = MakeContext(kProfessionalId, ConfigPath("professional.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXA0B");
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_EQ(Pla(text), "");
  EXPECT_FALSE(Has(text, "MaterialPLA"));
  const std::string abs = Abs(text);
  EXPECT_TRUE(Has(abs, "<psk:DisplayName>Primary Extruder: JEX ABS(210*C/90*C)</psk:DisplayName>")) << abs;
  EXPECT_TRUE(Has(abs, "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>"));
  EXPECT_TRUE(Has(abs, "<psk3d:MaterialColor>#0000FF</psk3d:MaterialColor>"));
  // Not a placeholder, so the command inside the element must survive while the three texts around
  // it are filled.
  EXPECT_TRUE(Has(abs, "<psk3dx:command>M109 S210</psk3dx:command>"));
  // The record's temperatures are written outside the material element too: 90 for the bed and 210
  // for the extruder, the pair shown in the display name.
  EXPECT_TRUE(Has(text, "<psk3dx:platformtemperature>90</psk3dx:platformtemperature>"));
  EXPECT_TRUE(Has(text, "<psk3dx:extrudertemperature>210</psk3dx:extrudertemperature>"));
  EXPECT_FALSE(Has(text, "; ABS on"));
  EXPECT_TRUE(Has(text, "<psk3dx:command>; Unknown or open filament on</psk3dx:command>"));
  EXPECT_TRUE(IsWellFormedXml(text));
  EXPECT_TRUE(Has(LogText(), "ReadAndMergeConfig() cartridge type ABS.\n"));
}

TEST_F(CapabilityMergeTest, professional_pla_cartridge_with_temperatures_from_the_printer) {
  PrintContext* context = MakeContext(kProfessionalId, ConfigPath("professional.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXP0G");
  // Has to follow SetCartridge, because a fresh PLA record brings its own 190 and 45. The reply
  // changes them to 195 for the nozzle and 50 for the bed.
  ParseTemperatureReply("{\"nozzle\":\"195\",\"bed\":\"50\"}", &context->cartridge1);
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_FALSE(Has(text, "MaterialABS"));
  const std::string pla = Pla(text);
  EXPECT_TRUE(Has(pla, "<psk:DisplayName>Primary Extruder: JEX PLA(195*C/50*C)</psk:DisplayName>")) << pla;
  EXPECT_TRUE(Has(pla, "<psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>"));
  EXPECT_TRUE(Has(pla, "<psk3d:MaterialColor>#00FF0080</psk3d:MaterialColor>"));
  EXPECT_TRUE(Has(text, "<psk3dx:platformtemperature>50</psk3dx:platformtemperature>"));
  EXPECT_TRUE(Has(text, "<psk3dx:extrudertemperature>195</psk3dx:extrudertemperature>"));
  EXPECT_TRUE(IsWellFormedXml(text));
}

TEST_F(CapabilityMergeTest, professional_pva_cartridge_keeps_the_abs_placeholders) {
  PrintContext* context = MakeContext(kProfessionalId, ConfigPath("professional.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXV0A");
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_FALSE(Has(text, "MaterialPLA"));
  // PVA has no element of its own. The PLA one is removed and the ABS one stays exactly as in the
  // file, yet the temperatures below still come from the PVA record.
  EXPECT_EQ(Abs(text), Abs(ReadConfig("professional.xml")));
  EXPECT_TRUE(Has(text, "<psk3dx:platformtemperature>45</psk3dx:platformtemperature>"));
  EXPECT_TRUE(Has(text, "<psk3dx:extrudertemperature>190</psk3dx:extrudertemperature>"));
  EXPECT_TRUE(Has(LogText(), "ReadAndMergeConfig() cartridge type PVA.\n"));
}

TEST_F(CapabilityMergeTest, professional_no_cartridge_record) {
  PrintContext* context = MakeContext(kProfessionalId, ConfigPath("professional.xml"));
  SetCartridge(&context->cartridge1, "w:1,XX-0K");
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_FALSE(Has(text, "MaterialPLA"));
  std::string abs = Abs(ReadConfig("professional.xml"));
  // 16 is the length of "ABS (210*C/90*C)". Only the display name changes, so the type and the
  // colour must keep their placeholders.
  abs.replace(abs.find("ABS (210*C/90*C)"), 16, "No Cartridge");
  EXPECT_EQ(Abs(text), abs);
  // A record without a cartridge still takes part in the temperature step and writes its zeros.
  // Compare the next test, where there is no record.
  EXPECT_TRUE(Has(text, "<psk3dx:platformtemperature>0</psk3dx:platformtemperature>"));
  EXPECT_TRUE(Has(text, "<psk3dx:extrudertemperature>0</psk3dx:extrudertemperature>"));
  EXPECT_TRUE(Has(text, "; Unknown or open filament on"));
  EXPECT_TRUE(Has(LogText(), "ReadAndMergeConfig() no cartridge or open filament.\n"));
  EXPECT_TRUE(IsWellFormedXml(text));
}

TEST_F(CapabilityMergeTest, professional_without_a_record_has_no_temperature_step) {
  PrintContext* context = MakeContext(kProfessionalId, ConfigPath("professional.xml"));
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  EXPECT_FALSE(Has(text, "MaterialPLA"));
  EXPECT_TRUE(Has(Abs(text), "<psk:DisplayName>No Cartridge</psk:DisplayName>"));
  // The template's own 90 and "; ABS on" remain, since there is no record to take values from. The
  // display name becomes "No Cartridge" all the same.
  EXPECT_TRUE(Has(text, "<psk3dx:platformtemperature>90</psk3dx:platformtemperature>"));
  EXPECT_TRUE(Has(text, "<psk3dx:command>; ABS on</psk3dx:command>"));
}

TEST_F(CapabilityMergeTest, super_without_a_record_keeps_its_abs_element) {
  PrintContext* context = MakeContext(kSuperId, ConfigPath("super.xml"));
  ASSERT_EQ(Merge(context), 1);
  const std::string text = OutputText();
  const std::string file = ReadConfig("super.xml");
  EXPECT_FALSE(Has(text, "MaterialPLA"));
  // The super template's display text is "JEX ABS", not the professional placeholder, so the
  // no-cartridge step finds nothing to rename.
  EXPECT_EQ(Abs(text), Abs(file));
  std::string expected = file;
  // Removing the PLA element must be the only difference from the file, which the comparison of
  // the whole text confirms.
  expected.replace(expected.find(Pla(file)), Pla(file).size(), "");
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(Has(LogText(), "ReadAndMergeConfig() no cartridge or open filament.\n"));
  EXPECT_TRUE(IsWellFormedXml(text));
}

TEST_F(CapabilityMergeTest, super_with_cartridges) {
  struct Case {
    const char* reply;
    const char* kept;
    const char* gone;
    const char* display;
    const char* type;
  } cases[] = {
      {"w:1,XXA0K", "MaterialABS", "MaterialPLA", "<psk:DisplayName>JEX ABS</psk:DisplayName>",
       "#psk3d:ABS"},
      {"w:1,XXP0K", "MaterialPLA", "MaterialABS", "<psk:DisplayName>JEX PLA</psk:DisplayName>",
       "#psk3d:PLA"},
  };
  for (const Case& c : cases) {
    // A new context for each case keeps the previous cartridge from leaking into the next merge.
    PrintContext* context = MakeContext(kSuperId, ConfigPath("super.xml"));
    SetCartridge(&context->cartridge1, c.reply);
    ASSERT_EQ(Merge(context), 1);
    const std::string text = OutputText();
    EXPECT_FALSE(Has(text, c.gone)) << c.reply;
    EXPECT_TRUE(Has(text, c.display)) << c.reply;
    EXPECT_TRUE(Has(text, std::string("<psk3d:Job3DMaterialType>") + c.type)) << c.reply;
    // The placeholder colour stands in both elements, so it disappears only when one is filled and
    // the other removed.
    EXPECT_FALSE(Has(text, "#FFFFFFFF")) << c.reply;
    // No temperature step on super models.
    EXPECT_TRUE(Has(text, "; ABS on")) << c.reply;
    EXPECT_TRUE(IsWellFormedXml(text)) << c.reply;
  }
}

TEST_F(CapabilityMergeTest, template_without_material_elements_is_answered_unchanged) {
  const std::string file =
      "<?xml version=\"1.0\"?>\n<psf:PrintCapabilities xmlns:psf=\"urn:a\" xmlns:psk3d=\"urn:b\">"
      "<psk3d:Job3DOutputAreaWidth>150</psk3d:Job3DOutputAreaWidth></psf:PrintCapabilities>\n";
  WriteTextFile(dir.File("bare.xml"), file);
  // The empty id stands for a context without a catalogue entry. Both records are set for every
  // model, so an element inserted where the template has none would show.
  for (const char* id : {kPlainId, kDuoId, kProfessionalId, kSuperId, ""}) {
    PrintContext* context = MakeContext(id, dir.File("bare.xml"));
    SetCartridge(&context->cartridge1, "w:1,XXA0K");
    SetCartridge(&context->cartridge2, "w:2,XXP0K");
    ASSERT_EQ(Merge(context), 1) << id;
    EXPECT_EQ(OutputText(), file) << id;
  }
}

TEST_F(CapabilityMergeTest, context_without_catalogue_entry_merges_as_an_extruder_model) {
  PrintContext* context = MakeContext("", ConfigPath("duo.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXA0K");
  ASSERT_EQ(Merge(context), 1);
  // The first slot is filled and the second, which has no record, is removed, just as for the duo
  // model.
  EXPECT_TRUE(Has(OutputText(), "Primary Extruder: JEX ABS"));
  EXPECT_FALSE(Has(OutputText(), "Material2"));
}

TEST_F(CapabilityMergeTest, file_longer_than_the_capacity_is_cut) {
  // The templates come first, then more than the capacity of filler.
  const std::string head = ReadConfig("duo.xml");
  // Longer than the capacity of 65536 used below, with the slots well before the cut so that they
  // can still be merged.
  const std::string file = head + "<!--" + std::string(70000, 'x') + "-->\n";
  WriteTextFile(dir.File("long.xml"), file);
  PrintContext* context = MakeContext(kDuoId, dir.File("long.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXA0K");
  ASSERT_EQ(Merge(context, 65536), 1);
  // The merged beginning of the file: capacity - 1 bytes of it were read.
  const size_t fillerRead = 65535 - head.size() - 4;
  // The limit applies to what is read, before the merge. The answer may thus be shorter than the
  // capacity, and it ends inside the comment.
  EXPECT_EQ(OutputText(), WorkedExample(head) + "<!--" + std::string(fillerRead, 'x'));
  EXPECT_EQ(output[65536], u'~');  // nothing beyond the capacity is written

  // A small capacity: only the first capacity - 1 bytes are read and answered.
  ASSERT_EQ(Merge(context, 100), 1);
  // No slot element is complete within 99 bytes, so the beginning of the file is answered as it
  // stands.
  EXPECT_EQ(OutputText(), head.substr(0, 99));
  // The larger merge above wrote past this place, so finding '~' here relies on Merge refilling
  // the buffer before each call.
  EXPECT_EQ(output[100], u'~');
}

#ifndef _WIN32
// The 8-bit text of the Linux build is UTF-8; Windows converts in the ANSI code page.
TEST_F(CapabilityMergeTest, a_cut_inside_a_multibyte_character_drops_the_incomplete_tail) {
  // "é" is two bytes in UTF-8; a capacity of 8 reads 7 bytes: "abcdef" and half of it.
  WriteTextFile(dir.File("utf8.xml"), "abcdef\xC3\xA9gh");
  PrintContext* context = MakeContext(kPlainId, dir.File("utf8.xml"));
  ASSERT_EQ(Merge(context, 8), 1);
  EXPECT_EQ(OutputText(), "abcdef");
  // One more byte of capacity reads 8 bytes, which completes the character.
  ASSERT_EQ(Merge(context, 9), 1);
  EXPECT_EQ(OutputText(), "abcdef\xC3\xA9");
  // A file that ends in half a character is not cut: it fails as a whole.
  WriteTextFile(dir.File("utf8.xml"), "abcdef\xC3");
  // The same 7 bytes are read as in the first merge of this test, but now the file ends there. An
  // incomplete tail is dropped only when the capacity caused it.
  EXPECT_EQ(Merge(context, 8), 0);
}

#endif

TEST_F(CapabilityMergeTest, files_that_cannot_be_merged) {
  WriteTextFile(dir.File("binary.xml"), std::string("<a>\xFF\xFE\x80 binary</a>", 16));
  // In UTF-8 0xE9 opens a sequence of three bytes, but '<' follows, so the conversion fails in the
  // middle of the text.
  WriteTextFile(dir.File("latin1.xml"), "<name>Caf\xE9</name>");
  // Both are text that does not convert in UTF-8, the Linux build's 8-bit text.
  struct Case {
    std::string path;
    std::string message;
  };
  // An empty path is reported before any open is tried, while the missing file's message carries
  // the path and the platform error as eight hex digits.
  std::vector<Case> cases = {
      {"", "ReadAndMergeConfig() No configuration file available"},
      {dir.File("missing.xml"), "ReadAndMergeConfig() Cannot open '" + dir.File("missing.xml") + "': 0x00000002\n"},
  };
#ifndef _WIN32
  cases.push_back({dir.File("binary.xml"), "ReadAndMergeConfig() Merge config file " + dir.File("binary.xml") + " failed!\n"});
  cases.push_back({dir.File("latin1.xml"), "ReadAndMergeConfig() Merge config file " + dir.File("latin1.xml") + " failed!\n"});
#endif
  for (const Case& c : cases) {
    // Uses a port of its own, so an entry found below could only come from one of these failed
    // merges.
    PrintContext* context = MakeContext(kDuoId, c.path, "/dev/ttyUSB9");
    EXPECT_EQ(Merge(context), 0) << c.path;
    EXPECT_TRUE(Has(LogText(), c.message)) << c.path << "\n" << LogText();
    EXPECT_EQ(output[0], u'~') << c.path;  // the answer buffer is left alone
    EXPECT_EQ(FindMergedConfig(u"/dev/ttyUSB9"), nullptr) << c.path;
  }
}

TEST_F(CapabilityMergeTest, failed_merge_keeps_the_earlier_entry) {
  PrintContext* context = MakeContext(kDuoId, ConfigPath("duo.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXA0K");
  ASSERT_EQ(Merge(context), 1);
  // Copied into a string at once, because the entry and its text belong to the cache and the next
  // merge could change them.
  const std::string before = U8(reinterpret_cast<const char16_t*>(FindMergedConfig(u"/dev/ttyACM0")->text.get()));
  // Same context and port but a file that cannot be opened, so a merge that cleared the entry too
  // early would be noticed.
  context->configPath.assign(U16(dir.File("missing.xml")));
  EXPECT_EQ(Merge(context), 0);
  const MergedConfig* cached = FindMergedConfig(u"/dev/ttyACM0");
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(U8(reinterpret_cast<const char16_t*>(cached->text.get())), before);
  // The path is checked along with the text, since the two describe one answer and must not come
  // from different merges.
  EXPECT_EQ(U8(cached->configPath.view()), ConfigPath("duo.xml"));
}

TEST_F(CapabilityMergeTest, empty_file_and_zero_bytes) {
  WriteTextFile(dir.File("empty.xml"), "");
  // The length is given because the literal contains a zero byte: 3 + 1 + 11 = 15. Without it the
  // string would end after "<a>".
  WriteTextFile(dir.File("zero.xml"), std::string("<a>\0<Material1>", 15));
  PrintContext* empty = MakeContext(kPlainId, dir.File("empty.xml"));
  // An empty file is a success with an empty text, and it is cached. Only failures give 0 and
  // leave no entry.
  ASSERT_EQ(Merge(empty), 1);
  EXPECT_EQ(OutputText(), "");
  ASSERT_NE(FindMergedConfig(u"/dev/ttyACM0"), nullptr);
  // The text ends at the first zero byte.
  PrintContext* zero = MakeContext(kPlainId, dir.File("zero.xml"));
  ASSERT_EQ(Merge(zero), 1);
  EXPECT_EQ(OutputText(), "<a>");
}

TEST_F(CapabilityMergeTest, bad_arguments_give_zero) {
  PrintContext* context = MakeContext(kDuoId, ConfigPath("duo.xml"));
  char16_t buffer[4] = {u'~', u'~', u'~', u'~'};
  // A null buffer, a capacity of zero and a null context are each refused before anything is
  // written or cached.
  EXPECT_EQ(ReadAndMergeConfig(context, nullptr, 100), 0);
  EXPECT_EQ(ReadAndMergeConfig(context, buffer, 0), 0);
  EXPECT_EQ(ReadAndMergeConfig(nullptr, buffer, 4), 0);
  EXPECT_EQ(buffer[0], u'~');
  // Checked before the next call, which succeeds and so says nothing about refused arguments.
  EXPECT_EQ(FindMergedConfig(u"/dev/ttyACM0"), nullptr);
  // A capacity of 1 reads nothing and answers the empty text.
  EXPECT_EQ(ReadAndMergeConfig(context, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'~');
}

// Fails every read; the rest goes to the real files.
class FailingReads : public platform::FileSystem {
 public:
  platform::FileId Open(const char16_t* path, platform::FileMode mode) override {
    return platform::NativeFiles().Open(path, mode);
  }
  // A negative count marks a failed read, which the merge must not take for the end of an empty
  // file.
  int64_t Read(platform::FileId, void*, size_t) override { return -1; }
  bool Write(platform::FileId file, const void* data, size_t size) override {
    return platform::NativeFiles().Write(file, data, size);
  }
  int64_t Size(platform::FileId file) override { return platform::NativeFiles().Size(file); }
  bool Seek(platform::FileId file, int64_t offset) override { return platform::NativeFiles().Seek(file, offset); }
  bool SeekEnd(platform::FileId file) override { return platform::NativeFiles().SeekEnd(file); }
  bool Close(platform::FileId file) override { return platform::NativeFiles().Close(file); }
  bool Move(const char16_t* from, const char16_t* to) override { return platform::NativeFiles().Move(from, to); }
  bool Remove(const char16_t* path) override { return platform::NativeFiles().Remove(path); }
};

// Hands out the file a few bytes at a time.
class ShortReads : public FailingReads {
 public:
  // Asks for at most 7 bytes and never more than the caller's size, so the buffer cannot overflow:
  // 3 stays 3 and 100 becomes 7. The real count is returned, so the end of the file and errors
  // still reach the caller.
  int64_t Read(platform::FileId file, void* buffer, size_t size) override {
    return platform::NativeFiles().Read(file, buffer, size < 7 ? size : 7);
  }
};

TEST_F(CapabilityMergeTest, read_failure_and_short_reads) {
  PrintContext* context = MakeContext(kDuoId, ConfigPath("duo.xml"));
  SetCartridge(&context->cartridge1, "w:1,XXA0K");
  // The log is written through the same seam, so it is checked after the swap.
  FailingReads failing;
  // The seam holds a pointer to a local object, so it must be reset before that object dies. The
  // result is kept in a variable and tested only after the reset.
  platform::SetFileSystemForTesting(&failing);
  const int32_t failed = Merge(context);
  platform::SetFileSystemForTesting(nullptr);
  EXPECT_EQ(failed, 0);
  // Neither the cache nor the buffer may hold anything, even though the file was opened
  // successfully before the read failed.
  EXPECT_EQ(FindMergedConfig(u"/dev/ttyACM0"), nullptr);
  EXPECT_EQ(output[0], u'~');
  EXPECT_TRUE(Has(LogText(), "ReadAndMergeConfig() Read config file " + ConfigPath("duo.xml") + " failed!\n"))
      << LogText();

  ShortReads pieces;
  platform::SetFileSystemForTesting(&pieces);
  // A single read now brings 7 bytes, so the merge has to go on reading until the file is
  // exhausted.
  const int32_t merged = Merge(context);
  platform::SetFileSystemForTesting(nullptr);
  EXPECT_EQ(merged, 1);
  EXPECT_TRUE(Has(OutputText(), "Primary Extruder: JEX ABS"));
  // The template's closing tag shows that the last piece arrived, as the slot text alone would
  // only prove that reading got part of the way.
  EXPECT_TRUE(Has(OutputText(), "</psf:PrintCapabilities>"));
}

TEST_F(CapabilityMergeTest, every_sample_configuration_merges_to_xml) {
  // Pairs each file with a model that reads it. With 6 files and 5 replies this makes 30 merges.
  struct Case {
    const char* id;
    const char* file;
  } cases[] = {{kPlainId, "plain.xml"},        {kDuoId, "duo.xml"},     {kPlainId, "encoding.xml"},
               {kPlainId, "plus.xml"},         {kSuperId, "super.xml"}, {kProfessionalId, "professional.xml"}};
  for (const Case& c : cases) {
    // The replies cover ABS, PLA, PVA, no cartridge and codes made of question marks, because even
    // an unknown code must leave well-formed XML.
    for (const char* reply : {"w:1,XXA1B", "w:1,XXP0G", "w:1,XX-0K", "w:1,XXV0Z", "w:1,XX?0?"}) {
      PrintContext* context = MakeContext(c.id, ConfigPath(c.file));
      SetCartridge(&context->cartridge1, reply);
      // Set for every model, including those without numbered slots, where the second record must
      // do no harm.
      SetCartridge(&context->cartridge2, "w:2,XXF0R");
      ASSERT_EQ(Merge(context), 1) << c.file << " " << reply;
      EXPECT_TRUE(IsWellFormedXml(OutputText())) << c.file << " " << reply;
      // Settings the job preparation reads survive the merge.
      EXPECT_TRUE(Has(OutputText(), "<psk3d:Job3DOutputAreaWidth>")) << c.file;
      EXPECT_TRUE(Has(OutputText(), "<psk3dx:precommands>")) << c.file;
      // Adds up both kinds, so two elements of one material fail as surely as one of each.
      // Templates with numbered slots give 0.
      EXPECT_EQ(Count(OutputText(), "<psk3dx:MaterialABS>") + Count(OutputText(), "<psk3dx:MaterialPLA>") <= 1, true)
          << c.file;
    }
  }
}

}  // namespace
