// The tool's text pieces: UTF-16 conversion at the exports, the progress line,
// the meaning of job-status answers, the capability table, the catalogue.
#include <gtest/gtest.h>

#include "capability_summary.h"
#include "catalogue_file.h"
#include "config_log_setting.h"
#include "fixtures.h"
#include "hresult_text.h"
#include "job_key_check.h"
#include "job_status_json.h"
#include "job_status_text.h"
#include "progress_display.h"
#include "progress_text.h"
#include "settings_paths.h"
#include "support/temp_dir.h"
#include "upload_cancel.h"
#include "utf16_text.h"

namespace jexprint::test {
namespace {

TEST(jexprint_text, utf16_round_trip_and_malformed_input) {
  const std::string text = "Drucker \xC3\xBC \xE2\x82\xAC \xF0\x9F\x96\xA8 /dev/pts/3";
  // The 25 units below are 8 for the first word and its blank, 2 each for the umlaut and the euro
  // sign with their blanks, 3 for the emoji with its blank and 10 for the path.
  const WideText wide = ToWide(text);
  EXPECT_EQ(wide.size(), 25u);  // the printer emoji takes two units
  EXPECT_EQ(ToUtf8(wide), text);
  // A cut sequence, a stray continuation byte, an overlong form: one U+FFFD each, nothing lost after.
  EXPECT_EQ(ToUtf8(ToWide("a\xE2\x82")), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(ToWide("\x80z")), "\xEF\xBF\xBDz");
  // C0 AF would be an overlong slash. Neither byte can begin a valid sequence, so each gives its
  // own U+FFFD, as both bytes of the cut sequence do.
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
  // 64 KiB in 2 s is 32 KiB/s, so the other 64 KiB need 2 s more; half of the 24 cells are filled.
  EXPECT_EQ(FormatProgress(64 * 1024, 128 * 1024, 2.0),
            "Upload [############------------]  50%  64.0 KiB of 128.0 KiB  32.0 KiB/s  0:02 left");
  EXPECT_EQ(FormatProgress(128 * 1024, 128 * 1024, 4.0),
            "Upload [########################] 100%  128.0 KiB of 128.0 KiB  32.0 KiB/s");
  // Before the first byte there is no rate to show; more sent than announced is capped.
  EXPECT_EQ(FormatProgress(0, 1000, 0.0), "Upload [------------------------]   0%  0 B of 1000 B");
  EXPECT_EQ(FormatProgress(2000, 1000, 1.0).substr(0, 37), "Upload [########################] 100");
}

// As the terminal narrows, the line shortens its bar, then gives up the rate, the byte counts, the
// time left and the bar itself, before the rest is cut. At 80 columns 79 characters are used: 58
// for the other parts and 21 cells, of which 50 % is 10.5, cut to 10. At 24 columns only 9 cells
// would fit, and the bar is dropped.
TEST(jexprint_text, progress_line_fits_any_width) {
  struct Case {
    int columns;
    const char* line;
  };
  // 1.5 MiB of 3 MiB in 3 s: every part has something to show.
  const Case cases[] = {
      {200, "Upload [####################--------------------]  50%  1.5 MiB of 3.0 MiB  512.0 KiB/s  0:03 left"},
      {80, "Upload [##########-----------]  50%  1.5 MiB of 3.0 MiB  512.0 KiB/s  0:03 left"},
      {60, "Upload [#######-------]  50%  1.5 MiB of 3.0 MiB  0:03 left"},
      {40, "Upload [#######-------]  50%  0:03 left"},
      {26, "Upload [#####------]  50%"},
      {24, "Upload  50%"},
      {5, "Uplo"},
  };
  for (const auto& c : cases) {
    const std::string line = FormatProgress(3 * 512 * 1024, 3 * 1024 * 1024, 3.0, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    // Strictly less than the width, because a character in the last column can make a terminal
    // wrap, and a carriage return would then go back to the start of the wrong row.
    EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << c.columns;
  }
  // A redraw covers what a longer line before it left, and stays off the last column.
  EXPECT_EQ(RedrawInPlace("abc", 8), "\rabc    ");
  EXPECT_EQ(RedrawInPlace("abcdefghij", 8), "\rabcdefg");
  EXPECT_EQ(FormatDuration(7), "0:07");
  EXPECT_EQ(FormatDuration(750), "12:30");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
}

TEST(jexprint_text, job_status_answers) {
  struct Case {
    const char* answer;
    JobPhase phase;
  };
  // The whole wording decides, not its beginning: "Error - Printing" is a failed job, yet "Error -
  // Buffering" is one that has not started. "Done" has a phase of its own, apart from the
  // completed answer.
  const Case cases[] = {
      {"{\"Status\": \"Completed\"}", JobPhase::Completed}, {"Printing", JobPhase::Working},
      {"Heating", JobPhase::Working},   {"Done", JobPhase::Done},
      {"Ending", JobPhase::Working},    {"Busy", JobPhase::Working},
      {"Error", JobPhase::Failed},      {"Error - Printing", JobPhase::Failed},
      {"No Cartridge", JobPhase::Failed}, {"Communication error", JobPhase::Unreachable},
      {"Error - Buffering", JobPhase::NotStarted},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyJobStatus(c.answer), c.phase) << c.answer;
  EXPECT_EQ(JobStatusForPeople("{\"Status\": \"Completed\"}"), "Completed");
  EXPECT_EQ(JobStatusForPeople(""), "(no answer)");
  // After a cancel the end of the job is no print.
  EXPECT_EQ(JobStatusForPeople("{\"Status\": \"Completed\"}", true), "Ended");
  // "Done" is not yet the end of a cancelled job; it takes the completed answer to give "Ended".
  // Without the flag the word passes unchanged.
  EXPECT_EQ(JobStatusForPeople("Done", true), "Ending the cancelled job");
  EXPECT_EQ(JobStatusForPeople("Done"), "Done");
  EXPECT_EQ(JobStatusForPeople("Ending", true), "Ending");
  EXPECT_EQ(CancelAnswerForPeople("{\"Status\": \"Completed\"}"), "the job is ended");
  EXPECT_EQ(CancelAnswerForPeople("Ending"), "it is ending the job");
  EXPECT_EQ(CancelAnswerForPeople("Done"), "it is ending the job");
  EXPECT_EQ(CancelAnswerForPeople("Printing"), "it reports Printing");
  EXPECT_EQ(CancelAnswerForPeople(""), "it gave no answer");
  // --json gives the answer's fields as well: the completion text is an
  // object of its own, a word becomes its "Status".
  EXPECT_EQ(JobStatusFields("{\"Status\": \"Completed\"}"), nlohmann::json({{"Status", "Completed"}}));
  EXPECT_EQ(JobStatusFields("Printing"), nlohmann::json({{"Status", "Printing"}}));
  // Text that starts like an object but does not parse is kept whole as the status word, so there
  // is still a "Status" field to read.
  EXPECT_EQ(JobStatusFields("{broken"), nlohmann::json({{"Status", "{broken"}}));
  EXPECT_EQ(JobStatusFields(""), nlohmann::json({{"Status", ""}}));
}

TEST(jexprint_text, cancel_answers_that_mean_the_printer_took_it) {
  struct Case {
    int32_t hr;
    const char* answer;
    bool told;
  };
  // Both the result code and the answer count: S_OK is not enough when the answer is empty or a
  // communication error, and "Done" does not help when the code is E_FAIL.
  const Case cases[] = {
      {kS_OK, "Done", true},
      {kS_OK, "Ending", true},
      {kS_OK, "Printing", true},
      // The library's answer when it could not reach the printer (or refused).
      {kS_OK, "{\"Status\": \"Completed\"}", false},
      {kS_OK, "Communication error", false},
      {kS_OK, "", false},
      {kE_FAIL, "Done", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CancelReachedPrinter(QueryAnswer{c.hr, c.answer}), c.told) << c.answer;

  UploadCancelResult cut;
  cut.uploadEnded = cut.progressKnown = cut.printerTold = true;
  cut.sent = 8192;
  cut.total = 4 * 8192;
  cut.answer = "Done";
  EXPECT_EQ(DescribeUploadCancel(cut), "The upload stopped at 25 % (8.0 KiB of 32.0 KiB). The printer took the cancel: it is ending the job.");
  // The copy keeps the answer "Done", but with `printerTold` false the text gives `why` in its
  // place. With `sent` equal to `total` the first sentence names no percentage.
  UploadCancelResult untold = cut;
  untold.sent = untold.total;
  untold.printerTold = false;
  untold.why = "it could not be opened again: 0x80004002 (E_NOINTERFACE, ...)";
  EXPECT_EQ(DescribeUploadCancel(untold),
            "The whole job (32.0 KiB) had been sent. The printer could not be told to cancel: it could not be opened "
            "again: 0x80004002 (E_NOINTERFACE, ...).");
}

TEST(jexprint_text, job_key_file_faults) {
  jex::test::TempDir dir;
  // The key begins with ten digits that every case but the empty one keeps in front, so searching
  // a message for them would reveal a leaked key.
  const std::string key32 = "0123456789abcdefghijklmnopqrstuv";
  struct Case {
    const char* name;
    std::string bytes;  // null: no file
    JobKeyState state;
    std::size_t detail;  // length or position
  };
  // Positions count from 1. One final line feed is allowed; with two, the fault is at 33, the
  // first byte after the key. The tab replaces index 10 and is reported as 11. The last case is 30
  // characters plus a two-byte one, so its length of 32 is right and byte 31 is the fault.
  const Case cases[] = {
      {"fits", key32, JobKeyState::Ok, 32},
      {"one final line feed", key32 + "\n", JobKeyState::Ok, 32},
      {"two final line feeds", key32 + "\n\n", JobKeyState::LineEnd, 33},
      {"CR LF", key32 + "\r\n", JobKeyState::LineEnd, 33},
      {"short", key32.substr(0, 31), JobKeyState::WrongLength, 31},
      {"long", key32 + "w", JobKeyState::WrongLength, 33},
      {"empty", "", JobKeyState::WrongLength, 0},
      {"tab", key32.substr(0, 10) + "\t" + key32.substr(11), JobKeyState::NotPrintable, 11},
      {"not ASCII", key32.substr(0, 30) + "\xC3\xA9", JobKeyState::NotPrintable, 31},
  };
  for (const auto& c : cases) {
    const std::string file = dir.File(c.name);
    jex::test::WriteTextFile(file, c.bytes);
    const JobKeyCheck check = CheckJobKeyFile(file);
    EXPECT_EQ(check.state, c.state) << c.name;
    if (c.state == JobKeyState::WrongLength || c.state == JobKeyState::Ok) {
      EXPECT_EQ(check.length, c.detail) << c.name;
    } else {
      EXPECT_EQ(check.position, c.detail) << c.name;
    }
    // The key itself is never part of the message.
    EXPECT_EQ(DescribeJobKey(check).find("0123456789"), std::string::npos) << c.name;
  }
  EXPECT_EQ(CheckJobKeyFile(dir.File("missing")).state, JobKeyState::Missing);
  EXPECT_EQ(DescribeJobKey(CheckJobKeyFile(dir.File("missing"))),
            "the job key file " + dir.File("missing") + " does not exist");
  // SimPrinter::Start spells out this same path below its own tree, so a change here has to be
  // made there too.
  EXPECT_EQ(JobKeyFile("/etc/jexserial/devicetree"),
            "/etc/jexserial/devicetree/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey");
}

TEST(jexprint_text, log_setting_goes_right_after_the_debug_element) {
  const std::string config =
      "<c>\n  <psk3dx:diagnostics>\n    <psk3dx:debug>1</psk3dx:debug>\n  </psk3dx:diagnostics>\n</c>\n";
  std::string error;
  // The second member asks for the verbose level. The ampersand in the path has to be escaped or
  // the XML would no longer parse, and the new line repeats the debug element's indentation.
  const auto on = WithLogSetting(config, {"/var/log/jexserial/a&b.log", false}, error);
  ASSERT_TRUE(on) << error;
  EXPECT_EQ(*on,
            "<c>\n  <psk3dx:diagnostics>\n    <psk3dx:debug>1</psk3dx:debug>\n    "
            "<psk3dx:log>/var/log/jexserial/a&amp;b.log</psk3dx:log>\n  </psk3dx:diagnostics>\n</c>\n");
  // Again, elsewhere and verbose: one log element, the new one, still right after.
  const auto moved = WithLogSetting(*on, {"/srv/log/p.log", true}, error);
  // The input was the earlier result, so this shows that a second run replaces the log element
  // instead of adding another, and that the debug value changes from 1 to verbose.
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved,
            "<c>\n  <psk3dx:diagnostics>\n    <psk3dx:debug>verbose</psk3dx:debug>\n    "
            "<psk3dx:log>/srv/log/p.log</psk3dx:log>\n  </psk3dx:diagnostics>\n</c>\n");
  // An old log element elsewhere (the templates of before) goes; an empty debug element works too.
  const auto old = WithLogSetting("<c><psk3dx:debug/><x/><psk3dx:log>/tmp/x.log</psk3dx:log></c>", {"/l", false}, error);
  ASSERT_TRUE(old);
  // The debug element had no indentation, so the log element starts at the left edge of its new
  // line.
  EXPECT_EQ(*old, "<c><psk3dx:debug>1</psk3dx:debug>\n<psk3dx:log>/l</psk3dx:log><x/></c>");
  // The name has to match in full: an element that only begins with the same letters does not
  // count, and the call gives no value and sets `error`.
  EXPECT_FALSE(WithLogSetting("<c><psk3dx:debugger>1</psk3dx:debugger></c>", {"/l", false}, error));
  EXPECT_NE(error.find("no <psk3dx:debug> element"), std::string::npos);
  // The slash of the port becomes an underscore; kept, it would name a subfolder.
  EXPECT_EQ(DefaultLogFile("/var/log/jexserial", "pts/3"), "/var/log/jexserial/pts_3.log");
}

#ifndef _WIN32  // the device tree is a folder on Linux only
TEST(jexprint_text, the_system_folder_of_a_tree_is_the_folder_that_holds_it) {
  EXPECT_EQ(SystemDirForTree("/etc/jexserial/devicetree"), kDefaultSystemDir);
  // A trailing slash leaves an empty last component, whose plain parent would be the tree itself.
  // The dot in the next path must not remain in the result either.
  EXPECT_EQ(SystemDirForTree("/srv/printers/tree/"), "/srv/printers");
  EXPECT_EQ(SystemDirForTree("/srv/printers/./tree"), "/srv/printers");
}
#endif

TEST(jexprint_text, output_area_width_and_its_unit) {
  struct Case {
    const char* text;
    long long millimetres;  // -1: none
    bool micrometres;
  };
  // As the job preparation reads it: above 1000 it is micrometres, cut toward zero.
  const Case cases[] = {{"150", 150, false},   {"150000", 150, true}, {"1000", 1000, false},
                        {"1001", 1, true},     {" 220", 220, false},  {"wide", -1, false}};
  // 1000 is still millimetres, while 1001 is micrometres and 1001 / 1000 is cut to 1. A leading
  // blank is accepted; text without a number gives no width and leaves the flag false.
  for (const auto& c : cases) {
    const AreaWidth width = ReadAreaWidth(c.text);
    EXPECT_EQ(width.millimetres.value_or(-1), c.millimetres) << c.text;
    EXPECT_EQ(width.micrometres, c.micrometres) << c.text;
  }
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
  // A two-extruder model whose answer lost a slot says so for that extruder.
  const std::string oneSlot = merged.substr(0, merged.find("<psk3dx:Material2>")) +
                              merged.substr(merged.find("</psk3dx:Material2>") + 19);
  // The 19 above is the length of the closing tag, so the whole element is cut out. The second
  // argument is the number of extruders to expect: with 2 the lost slot gets a line, with 0 it
  // goes unmentioned.
  const std::string table = FormatCapabilitySummary(SummarizeCapabilities(oneSlot), 2);
  EXPECT_NE(table.find("  Material2: no cartridge for extruder 2 in the answer\n"), std::string::npos) << table;
  EXPECT_EQ(FormatCapabilitySummary(SummarizeCapabilities(oneSlot), 0).find("Material2"), std::string::npos);
  EXPECT_EQ(FormatTemperatures(summary), "extruder 210 C, bed 90 C");
}

TEST(jexprint_text, catalogue_ids_and_families) {
  const auto models = ParseCatalogue(kFixtureCatalogue);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].vidpid, "VID_6B2E&PID_0A11");
  EXPECT_EQ(models[0].hardwareId, "3DPrinter\\JEX_TamberM1");
  EXPECT_EQ(models[1].bedAreaWidth, 150);
  std::string vendor, product;
  // The parts come out in lower case. Each needs four hex digits: 0A1 is one short and G is no hex
  // digit, so the next two are refused.
  EXPECT_TRUE(SplitVidPid("VID_6B2E&PID_0A14", vendor, product));
  EXPECT_EQ(vendor + ":" + product, "6b2e:0a14");
  EXPECT_FALSE(SplitVidPid("VID_6B2E&PID_0A1", vendor, product));
  EXPECT_FALSE(SplitVidPid("VID_6B2G&PID_0A14", vendor, product));
  EXPECT_EQ(FindByUsbId(models, "6B2E", "0A14"), &models[1]);
  EXPECT_EQ(FindByUsbId(models, "6b2e", "0a15"), nullptr);

  CatalogueModel model;
  model.model = "Tamber M2 Duo";
  EXPECT_EQ(TemplateNameFor(model), "duo");
  // The flags are not reset between the checks, so each newly set one has to outrank those before
  // it: super, professional, encoding, plus, and last the word Duo in the name.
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
  // The literal does not fit a signed 32-bit integer, hence the cast; the text shows the same bits
  // as unsigned hex.
  EXPECT_EQ(DescribeHresult(static_cast<int32_t>(0x80001234u)), "0x80001234 (an unknown result code)");
}

}  // namespace
}  // namespace jexprint::test
