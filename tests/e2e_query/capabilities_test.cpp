// The device-capabilities answer end to end: the printer's cartridge (and, on
// professional models, its temperatures) merged into the sample configuration,
// well-formed XML, cached, and used by the next job.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "api/hresult.h"
#include "query_session.h"
#include "support/wide.h"

namespace jex {
namespace {

using namespace test;

struct MergeCase {
  const char* kind;
  jex::sim::Cartridge cartridge;
  const char* nozzle;
  const char* bed;
  std::vector<std::string> present;  // fragments the merged text holds
  std::vector<std::string> absent;   // fragments it no longer holds
  int skipLine;
  int bedWidth;
  bool asksTemperatures;
};

// A job whose prime line (lines 2 and 3) stands before any skipLine the sample
// configurations give, and whose moves, once turned about the centre of a bed
// of `width`, lie on the stroke of the configured prime line (y = -70 from
// x = -60 to 60) but clear of every catalogue prime line.
std::string JobCrossingTheConfiguredPrimeLine(int width) {
  std::string job = ";FLAVOR:Marlin\nG1 X-60 Y-70 F3000\nG1 X60 Y-70 E10 F900\nG92 E0\n";
  for (int i = 0; i < 5; ++i) job += "; start-up\n";
  job += ";(layer 1)\nG0 Z0.20\n";
  char line[96];
  double e = 0.0;
  for (int i = 0; i <= 10; ++i) {
    e += 0.1;
    // Turned, X runs from 50 down to -50 and Y from -66 to -72.
    std::snprintf(line, sizeof line, "G1 X%d Y%d E%.3f\n", width - 50 + 10 * i, width + 66 + (i % 2) * 6, e);
    job += line;
  }
  return job;
}

void PrintTo(const MergeCase& model, std::ostream* out) { *out << model.kind; }

class CapabilityMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CapabilityMerge, MergedAnswerIsXmlCarriesTheCartridgeAndDrivesTheNextJob) {
  const MergeCase& model = GetParam();
  jex::sim::Settings settings = SimModel(model.kind);
  settings.cartridges = {model.cartridge};
  settings.nozzle = model.nozzle;
  settings.bed = model.bed;
  PrinterRig rig(model.kind, settings);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();

  for (const char16_t* key : {kCapabilitiesKey, kCapabilitiesDataKey}) {
    uint32_t capacity = 0;
    EXPECT_EQ(Query(W(key), W(u""), nullptr, &capacity, &printer.context), S_OK);
    EXPECT_EQ(capacity, 65536u);
  }
  const Answer answer = Ask(&printer.context, kCapabilitiesKey);
  ASSERT_EQ(answer.result, S_OK) << rig.Log();
  const std::string text = U8(answer.text);
  EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
  for (const std::string& fragment : model.present) EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
  for (const std::string& fragment : model.absent) EXPECT_EQ(text.find(fragment), std::string::npos) << fragment;

  const jex::sim::Counters counters = rig.sim().counters();
  EXPECT_EQ(counters.cartridgeQueries, 1u);
  EXPECT_EQ(counters.temperatureQueries, model.asksTemperatures ? 1u : 0u);
  // The exchange closed the port InitializePrint had opened and opened it again.
  EXPECT_NE(printer.get().portHandle.load(), platform::kInvalidHandle);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("AsyncQueryPrintInfoCommand() Port has been opened\n"), std::string::npos);
  char result[160];
  std::snprintf(result, sizeof result,
                "Query() Printer.3DPrint:GetDeviceCapabilities %s: PDC config merge result: success\n",
                rig.devicePath().c_str());
  EXPECT_NE(log.find(result), std::string::npos) << log;

  // The job uses the merged text: its skipLine, bed width and prime line.
  std::u16string jobPath = rig.WriteJob("job.gcode", JobCrossingTheConfiguredPrimeLine(model.bedWidth));
  ASSERT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 3, nullptr, &printer.context), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
  const std::string after = rig.Log().substr(log.size());
  EXPECT_EQ(after.find("PrintFile() cannot get print configure.\n"), std::string::npos);
  char line[96];
  std::snprintf(line, sizeof line, "PrintFile() skipLine: %d,  printBedWidth: %d\n", model.skipLine, model.bedWidth);
  EXPECT_NE(after.find(line), std::string::npos) << after;
  EXPECT_NE(after.find("PrintFile() isAddSkirt: FALSE\n"), std::string::npos) << after;
  EXPECT_EQ(upload.job.text.find("G1 X-60 Y-70 F3000"), std::string::npos);
  EXPECT_EQ(upload.job.text.find("G1 X60 Y-70 E10 F900"), std::string::npos);
  EXPECT_NE(upload.job.text.find("G1 X50.0000 Y-66.0000 E0.100"), std::string::npos) << upload.job.text;
}

INSTANTIATE_TEST_SUITE_P(
    Models, CapabilityMerge,
    ::testing::Values(
        MergeCase{"duo",
                  {'A', '1', 'K'},
                  "210",
                  "90",
                  {"<psk:DisplayName>Primary Extruder: JEX ABS</psk:DisplayName>",
                   "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>",
                   "<psk3d:MaterialColor>#000000</psk3d:MaterialColor>", "<psk3d:Job3DOutputAreaWidth>150<"},
                  {"<psk3dx:Material2>", "Unknown"},
                  6,
                  150,
                  false},
        MergeCase{"professional",
                  {'A', '1', 'R'},
                  "230",
                  "100",
                  {"<psk:DisplayName>Primary Extruder: JEX ABS(230*C/100*C)</psk:DisplayName>",
                   "<psk3d:Job3DMaterialType>#psk3d:ABS</psk3d:Job3DMaterialType>",
                   "<psk3d:MaterialColor>#FF0000</psk3d:MaterialColor>",
                   "<psk3dx:platformtemperature>100</psk3dx:platformtemperature>",
                   "<psk3dx:extrudertemperature>230</psk3dx:extrudertemperature>",
                   "<psk3dx:command>; Unknown or open filament on</psk3dx:command>"},
                  {"<psk3dx:MaterialPLA>", "; ABS on", "#FFFFFFFF"},
                  8,
                  200,
                  true},
        MergeCase{"super",
                  {'P', '1', 'B'},
                  "210",
                  "90",
                  {"<psk:DisplayName>JEX PLA</psk:DisplayName>",
                   "<psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>",
                   "<psk3d:MaterialColor>#0000FF80</psk3d:MaterialColor>"},
                  {"<psk3dx:MaterialABS>", "#FFFFFFFF"},
                  8,
                  250,
                  false}),
    [](const ::testing::TestParamInfo<MergeCase>& param) { return std::string(param.param.kind); });

// A two-extruder printer reports both cartridges in one reply, a line each:
// the answer fills both material slots. The second slot is only part of the
// answer; the job that follows is the one a single reported cartridge gives.
TEST(TwoExtruders, BothCartridgesFillTheAnswerAndLeaveTheJobAsItIs) {
  struct Run {
    std::string answer;
    std::string log;
    jex::sim::UploadReport upload;
    bool hasSecondRecord = false;
  };
  const auto askAndPrint = [](std::vector<jex::sim::Cartridge> cartridges) {
    Run run;
    jex::sim::Settings settings = SimModel("duo");
    settings.cartridges = std::move(cartridges);
    PrinterRig rig("duo", settings);
    OpenedPrinter printer(rig);
    EXPECT_EQ(printer.result, S_OK) << rig.Log();
    if (printer.result != S_OK) return run;
    const Answer answer = Ask(&printer.context, kCapabilitiesKey);
    EXPECT_EQ(answer.result, S_OK) << rig.Log();
    EXPECT_EQ(XmlProblems(rig.dir(), answer.text), "");
    run.answer = U8(answer.text);
    run.hasSecondRecord = printer.get().cartridge2 != nullptr;
    std::u16string jobPath = rig.WriteJob("job.gcode", JobCrossingTheConfiguredPrimeLine(150));
    EXPECT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 3, nullptr, &printer.context), S_OK);
    EXPECT_TRUE(rig.sim().waitForUploadsEnded(1));
    run.upload = rig.sim().lastUpload();
    EXPECT_TRUE(run.upload.ok()) << rig.sim().summaryJson();
    run.log = rig.Log();
    return run;
  };

  const Run both = askAndPrint({{'A', '1', 'K'}, {'P', '1', 'G'}});
  const std::string first = Between(both.answer, "<psk3dx:Material1>", "</psk3dx:Material1>");
  const std::string second = Between(both.answer, "<psk3dx:Material2>", "</psk3dx:Material2>");
  EXPECT_NE(first.find("<psk:DisplayName>Primary Extruder: JEX ABS</psk:DisplayName>"), std::string::npos) << first;
  EXPECT_NE(first.find("<psk3d:MaterialColor>#000000</psk3d:MaterialColor>"), std::string::npos) << first;
  EXPECT_NE(second.find("<psk:DisplayName>Second Extruder: JEX PLA</psk:DisplayName>"), std::string::npos)
      << both.answer;
  EXPECT_NE(second.find("<psk3d:Job3DMaterialType>#psk3d:PLA</psk3d:Job3DMaterialType>"), std::string::npos);
  EXPECT_NE(second.find("<psk3d:MaterialColor>#00FF0080</psk3d:MaterialColor>"), std::string::npos);
  EXPECT_EQ(both.answer.find("Unknown"), std::string::npos) << both.answer;
  EXPECT_TRUE(both.hasSecondRecord);
  // One message per line of the reply, in the order of the lines.
  const size_t line1 = both.log.find("AsyncQueryPrintInfoCommand() Cartridge 1 name: 'ABS', color: '#000000'\n");
  const size_t line2 = both.log.find("AsyncQueryPrintInfoCommand() Cartridge 2 name: 'PLA', color: '#00FF0080'\n");
  ASSERT_NE(line1, std::string::npos) << both.log;
  ASSERT_NE(line2, std::string::npos) << both.log;
  EXPECT_LT(line1, line2);

  const Run one = askAndPrint({{'A', '1', 'K'}});
  EXPECT_EQ(one.answer.find("<psk3dx:Material2>"), std::string::npos) << one.answer;
  EXPECT_FALSE(one.hasSecondRecord);
  // The same skipLine, bed width and bytes on the wire: the second slot holds
  // no commands the job preparation reads.
  for (const Run* run : {&both, &one})
    EXPECT_NE(run->log.find("PrintFile() skipLine: 6,  printBedWidth: 150\n"), std::string::npos) << run->log;
  EXPECT_FALSE(both.upload.payload.empty());
  EXPECT_EQ(both.upload.payload, one.upload.payload);
}

// While a job is being uploaded the printer is not asked: the last merged text
// of the port is the answer, and a port never merged has none.
TEST(CapabilitiesDuringUpload, CachedTextOrAccessDenied) {
  PrinterRig rig("plus", SlowUploadSettings());
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  const Answer merged = Ask(&printer.context, kCapabilitiesKey);
  ASSERT_EQ(merged.result, S_OK);
  ASSERT_NE(U8(merged.text).find("Primary Extruder: JEX PLA"), std::string::npos);

  BackgroundPrint print(rig, &printer.context, JobOfPackets(6), 1);
  ASSERT_TRUE(WaitForJobState(printer.get(), JobSendingData));
  const Answer cached = Ask(&printer.context, kCapabilitiesDataKey);
  EXPECT_EQ(cached.result, S_OK);
  EXPECT_EQ(cached.text, merged.text);
  // A buffer too small for the cached text is told the capacity it needs, and
  // that capacity is enough.
  uint32_t capacity = 1000;
  std::u16string small(capacity, u'\0');
  EXPECT_EQ(Query(W(kCapabilitiesKey), W(u""), W(small), &capacity, &printer.context), E_INSUFFICIENT_BUFFER);
  EXPECT_GT(capacity, 1000u);
  const Answer retried = AskWithCapacity(&printer.context, kCapabilitiesKey, capacity);
  EXPECT_EQ(retried.result, S_OK);
  EXPECT_EQ(retried.text, merged.text);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 1u);
  EXPECT_EQ(print.Join(), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  EXPECT_TRUE(rig.sim().lastUpload().ok()) << rig.sim().summaryJson();
}

TEST(CapabilitiesDuringUpload, PortNeverMergedIsDenied) {
  PrinterRig rig("plus", SlowUploadSettings());
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  BackgroundPrint print(rig, &printer.context, JobOfPackets(4), 1);
  ASSERT_TRUE(WaitForJobState(printer.get(), JobSendingData));
  uint32_t capacity = 65536;
  std::u16string output(capacity, u'\0');
  EXPECT_EQ(Query(W(kCapabilitiesKey), W(u""), W(output), &capacity, &printer.context), E_ACCESSDENIED);
  EXPECT_EQ(output[0], u'\0');
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 0u);
  EXPECT_EQ(print.Join(), S_OK);
}

// A capacity of 0 writes nothing, so the cartridge query is not sent and the
// answer is the cache's: with the usual lines in the log, S_OK and an untouched
// buffer while the port was never merged, and the capacity the cached text
// needs once it was.
TEST(CapabilitiesWithoutRoom, CapacityZeroAsksNoPrinterAndLogsTheQuery) {
  PrinterRig rig("plain");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string output(16, u'~');
  uint32_t capacity = 0;
  EXPECT_EQ(Query(W(kCapabilitiesKey), W(u""), W(output), &capacity, &printer.context), S_OK);
  EXPECT_EQ(output, std::u16string(16, u'~'));
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 0u);
  const std::string port = rig.devicePath();
  for (const std::string& line :
       {std::string("Query() Printer.3DPrint:GetDeviceCapabilities begin\n"),
        "Query() PIDVID = " + rig.model().vidpid + "\n",
        std::string("Query() Printer.3DPrint:GetDeviceCapabilities: Could not query the cartridge state\n"),
        std::string("Query() Config could not be found in map!\n"),
        "Query() Printer.3DPrint:GetDeviceCapabilities " + port + ": PDC config merge result: success\n"}) {
    EXPECT_NE(rig.Log().find(line), std::string::npos) << line << rig.Log();
  }

  const Answer merged = Ask(&printer.context, kCapabilitiesKey);
  ASSERT_EQ(merged.result, S_OK);
  capacity = 0;
  EXPECT_EQ(Query(W(kCapabilitiesKey), W(u""), W(output), &capacity, &printer.context), E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(output, std::u16string(16, u'~'));
  EXPECT_GT(capacity, 0u);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 1u);
  EXPECT_EQ(AskWithCapacity(&printer.context, kCapabilitiesKey, capacity).text, merged.text);
}

}  // namespace
}  // namespace jex
#endif
