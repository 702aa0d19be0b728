// The tool's text pieces: UTF-16 conversion at the exports, the progress line,
// the meaning of job-status answers, the capability table, the catalogue.
#include <gtest/gtest.h>

#include "capability_summary.h"
#include "catalogue_file.h"
#include "fixtures.h"
#include "hresult_text.h"
#include "job_status_text.h"
#include "progress_text.h"
#include "utf16_text.h"

namespace jexprint::test {
namespace {

TEST(jexprint_text, utf16_round_trip_and_malformed_input) {
  const std::string text = "Drucker \xC3\xBC \xE2\x82\xAC \xF0\x9F\x96\xA8 /dev/pts/3";
  const WideText wide = ToWide(text);
  EXPECT_EQ(wide.size(), 25u);  // the printer emoji takes two units
  EXPECT_EQ(ToUtf8(wide), text);
  // A cut sequence, a stray continuation byte, an overlong form: one U+FFFD each, nothing lost after.
  EXPECT_EQ(ToUtf8(ToWide("a\xE2\x82")), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(ToWide("\x80z")), "\xEF\xBF\xBDz");
  EXPECT_EQ(ToUtf8(ToWide("\xC0\xAFz")), "\xEF\xBF\xBD\xEF\xBF\xBDz");
  // A buffer is read up to its first zero, never past its size.
  const jex_wchar buffer[] = {'O', 'K', 0, 'X'};
  EXPECT_EQ(ToUtf8(buffer, 4), "OK");
  const jex_wchar unterminated[] = {'A', 'B', 'C'};
  EXPECT_EQ(ToUtf8(unterminated, 2), "AB");
}

TEST(jexprint_text, progress_line) {
  EXPECT_EQ(FormatBytes(812), "812 B");
  EXPECT_EQ(FormatBytes(64 * 1024), "64.0 KiB");
  EXPECT_EQ(FormatBytes(3 * 1024 * 1024 / 2), "1.5 MiB");
  EXPECT_EQ(FormatProgress(64 * 1024, 128 * 1024, 2.0),
            "Upload [############------------]  50%  64.0 KiB of 128.0 KiB  32.0 KiB/s  0:02 left");
  EXPECT_EQ(FormatProgress(128 * 1024, 128 * 1024, 4.0),
            "Upload [########################] 100%  128.0 KiB of 128.0 KiB  32.0 KiB/s");
  // Before the first byte there is no rate to show; more sent than announced is capped.
  EXPECT_EQ(FormatProgress(0, 1000, 0.0), "Upload [------------------------]   0%  0 B of 1000 B");
  EXPECT_EQ(FormatProgress(2000, 1000, 1.0).substr(0, 37), "Upload [########################] 100");
}

TEST(jexprint_text, job_status_answers) {
  struct Case {
    const char* answer;
    JobPhase phase;
  };
  const Case cases[] = {
      {"{\"Status\": \"Completed\"}", JobPhase::Completed}, {"Printing", JobPhase::Working},
      {"Heating", JobPhase::Working},   {"Done", JobPhase::Working},
      {"Ending", JobPhase::Working},    {"Busy", JobPhase::Working},
      {"Error", JobPhase::Failed},      {"Error - Printing", JobPhase::Failed},
      {"No Cartridge", JobPhase::Failed}, {"Communication error", JobPhase::Unreachable},
      {"Error - Buffering", JobPhase::NotStarted},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyJobStatus(c.answer), c.phase) << c.answer;
  EXPECT_EQ(JobStatusForPeople("{\"Status\": \"Completed\"}"), "Completed");
  EXPECT_EQ(JobStatusForPeople(""), "(no answer)");
  EXPECT_EQ(CancelAnswerForPeople("{\"Status\": \"Completed\"}"), "the job is ended");
  EXPECT_EQ(CancelAnswerForPeople("Ending"), "Ending");
  EXPECT_EQ(CancelAnswerForPeople(""), "(no answer)");
}

TEST(jexprint_text, capability_table_from_merged_text) {
  const std::string merged = R"(<psf:PrintCapabilities>
  <psk3d:Job3DOutputAreaWidth>150</psk3d:Job3DOutputAreaWidth>
  <psk3dx:materials>
    <psk3dx:Material1>
      <psk:DisplayName>Primary Extruder: JEX PLA</psk:DisplayName>
      <psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>
      <psk3d:MaterialColor>#00FF00</psk3d:MaterialColor>
    </psk3dx:Material1>
    <psk3dx:Material2>
      <psk:DisplayName>Second Extruder: JEX ABS</psk:DisplayName>
      <psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>
      <psk3d:MaterialColor>#000000</psk3d:MaterialColor>
    </psk3dx:Material2>
  </psk3dx:materials>
  <psk3dx:platformtemperature>90</psk3dx:platformtemperature>
  <psk3dx:extrudertemperature>210</psk3dx:extrudertemperature>
</psf:PrintCapabilities>)";
  const auto summary = SummarizeCapabilities(merged);
  ASSERT_EQ(summary.materials.size(), 2u);
  EXPECT_EQ(summary.materials[1].displayName, "Second Extruder: JEX ABS");
  EXPECT_EQ(summary.materials[1].color, "#000000");
  EXPECT_EQ(FormatCapabilitySummary(summary),
            "  Material1: Primary Extruder: JEX PLA  type #psk3d:PLA  colour #00FF00\n"
            "  Material2: Second Extruder: JEX ABS  type #psk3d:ABS  colour #000000\n"
            "  extruder temperature: 210 C\n"
            "  bed temperature: 90 C\n"
            "  output area width: 150 mm\n");
  EXPECT_EQ(FormatCapabilitySummary(SummarizeCapabilities("<x/>")), "  no material elements in the capabilities\n");
}

TEST(jexprint_text, catalogue_ids_and_families) {
  const auto models = ParseCatalogue(kFixtureCatalogue);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].vidpid, "VID_6B2E&PID_0A11");
  EXPECT_EQ(models[0].hardwareId, "3DPrinter\\JEX_TamberM1");
  EXPECT_EQ(models[1].bedAreaWidth, 150);
  std::string vendor, product;
  EXPECT_TRUE(SplitVidPid("VID_6B2E&PID_0A14", vendor, product));
  EXPECT_EQ(vendor + ":" + product, "6b2e:0a14");
  EXPECT_FALSE(SplitVidPid("VID_6B2E&PID_0A1", vendor, product));
  EXPECT_FALSE(SplitVidPid("VID_6B2G&PID_0A14", vendor, product));
  EXPECT_EQ(FindByUsbId(models, "6B2E", "0A14"), &models[1]);
  EXPECT_EQ(FindByUsbId(models, "6b2e", "0a15"), nullptr);

  CatalogueModel model;
  model.model = "Tamber M2 Duo";
  EXPECT_EQ(TemplateNameFor(model), "duo");
  model.isPlusSeries = true;
  EXPECT_EQ(TemplateNameFor(model), "plus");
  model.isEncoding = true;
  EXPECT_EQ(TemplateNameFor(model), "encoding");
  model.isProfessional = true;
  EXPECT_EQ(TemplateNameFor(model), "professional");
  model.isSuper = true;
  EXPECT_EQ(TemplateNameFor(model), "super");
}

TEST(jexprint_text, hresults_in_words) {
  EXPECT_EQ(HresultName(kE_NOINTERFACE), "E_NOINTERFACE");
  EXPECT_EQ(DescribeHresult(kE_INVALIDARG),
            "0x80070057 (E_INVALIDARG, an argument is not valid, or no printer matches it)");
  EXPECT_EQ(DescribeHresult(static_cast<int32_t>(0x80001234u)), "0x80001234 (an unknown result code)");
}

}  // namespace
}  // namespace jexprint::test
