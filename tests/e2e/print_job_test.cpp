// Printing a job through InitializePrint, PrintFile and Cleanup against the
// virtual printer of each model kind.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "link/status_reply.h"
#include "platform/serial.h"
#include <jexserial/jexserial.h>
#include "api/hresult.h"
#include "state/print_context.h"
#include "support/opened_printer.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex {
namespace {

using test::OpenedPrinter;
using test::PrinterRig;
using test::W;

// One row of the model table. kind selects the rig's model and also becomes the test name's
// suffix, so each row needs its own kind, spelled with letters, digits or underscores.
struct ModelCase {
  const char* kind;
  bool encrypted;
  int bedWidth;  // the catalogue's BedAreaWidth, used while no merged configuration exists
};

class PrintJob : public ::testing::TestWithParam<ModelCase> {};

TEST_P(PrintJob, JobArrivesWholeFlippedAndInTheModelsFormat) {
  const ModelCase& model = GetParam();
  PrinterRig rig(model.kind);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();

  // The path is a mutable buffer because PrintFile writes back into it: for an encrypted job it
  // comes back with ".3w" added, which the path checks further down rely on.
  std::u16string jobPath = rig.WriteJob("job.gcode", test::SampleJob(3));
  ASSERT_EQ(PrintFile(W(jobPath), W(u"doc"), W(u"ticket"), 7, nullptr, &printer.context), S_OK);
  // PrintFile's result does not show that the printer has seen the end of the job, so wait for the
  // simulator before reading its last upload.
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));

  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
  for (const std::string& error : upload.errors) ADD_FAILURE() << error;
  for (const std::string& error : upload.job.errors) ADD_FAILURE() << error;
  EXPECT_EQ(upload.job.format, model.encrypted ? jex::sim::JobFormat::Encrypted : jex::sim::JobFormat::Plain);
  EXPECT_EQ(upload.job.totalLayers, 3);

  // X and Y are turned about the bed's centre after the start-up block.
  char flipped[64];
  // A half turn maps a position p to width - p. On a bed 140 wide, the sample's X60.000 Y65.500
  // must arrive as X80.0000 Y74.5000, with four decimals.
  std::snprintf(flipped, sizeof flipped, "G1 X%.4f Y%.4f", model.bedWidth - 60.0, model.bedWidth - 65.5);
  EXPECT_NE(upload.job.text.find(flipped), std::string::npos) << flipped;
  EXPECT_EQ(upload.job.text.find("G1 X60.000 Y65.500"), std::string::npos);

  PrintContext& context = printer.get();
  EXPECT_EQ(context.jobState.load(), JobEnded);
  EXPECT_EQ(context.jobNumber.load(), 7);
  EXPECT_EQ(context.portHandle.load(), platform::kInvalidHandle);
  // Bytes sent, the expected total and the size announced to the printer must all agree; a
  // mismatch means the job was cut or miscounted.
  EXPECT_EQ(context.uploadBytesSent.load(), context.uploadBytesTotal.load());
  EXPECT_EQ(context.uploadBytesTotal.load(), upload.announcedSize);

  // Going through c_str() ends the view at the first zero, so unused room behind the path does not
  // enter the comparison.
  const std::string path = test::U8(std::u16string_view(jobPath.c_str()));
  if (model.encrypted) {
    EXPECT_EQ(path, rig.dir().File("job.gcode.3w"));
    EXPECT_TRUE(test::FileExists(path));
  } else {
    EXPECT_EQ(path, rig.dir().File("job.gcode"));
  }
  const std::string log = rig.Log();
  // No capabilities query ran, so there is no merged configuration: skipLine falls back to 30 and
  // the width to the catalogue's.
  EXPECT_NE(log.find("PrintFile() cannot get print configure.\n"), std::string::npos);
  char line[80];
  std::snprintf(line, sizeof line, "PrintFile() skipLine: 30,  printBedWidth: %d\n", model.bedWidth);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find("PrintFile() Protocol Handler result: 0\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Models, PrintJob,
                         ::testing::Values(ModelCase{"plain", false, 140}, ModelCase{"duo", false, 150},
                                           ModelCase{"plus", false, 180}, ModelCase{"encoding", true, 150},
                                           ModelCase{"professional", true, 200}, ModelCase{"super", true, 250}),
                         [](const auto& p) { return std::string(p.param.kind); });

// A finished job closes the port, and nothing here opens it again. The second call still returns
// S_OK, so the failure shows only in the state left at JobUploadStart, the log and the unchanged
// upload count.
TEST(PrintJobFailures, SecondJobOnTheSameContextFindsThePortClosed) {
  PrinterRig rig("plain");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string first = rig.WriteJob("first.gcode", test::SampleJob(1));
  ASSERT_EQ(PrintFile(W(first), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));

  std::u16string second = rig.WriteJob("second.gcode", test::SampleJob(1));
  EXPECT_EQ(PrintFile(W(second), W(u""), W(u""), 2, nullptr, &printer.context), S_OK);
  EXPECT_EQ(printer.get().jobState.load(), JobUploadStart);
  EXPECT_NE(rig.Log().find("PrintFile() Failed to read from the device: 0x"), std::string::npos);
  EXPECT_EQ(rig.sim().counters().uploadsStarted, 1u);
}

TEST(PrintJobFailures, MissingJobFileSendsNothing) {
  PrinterRig rig("plain");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string jobPath = test::U16(rig.dir().File("absent.gcode"));
  // The zeros end the path and leave room behind it, since PrintFile may write a longer path back.
  jobPath.resize(260, u'\0');
  EXPECT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);
  EXPECT_EQ(printer.get().jobState.load(), JobIdle);
  // The port stays open here, unlike after a finished job, because the call gives up before any
  // upload starts.
  EXPECT_NE(printer.get().portHandle.load(), platform::kInvalidHandle);
  EXPECT_NE(rig.Log().find("PrintFile() Failed to open '"), std::string::npos);
  EXPECT_EQ(rig.sim().counters().uploadsStarted, 0u);
}

TEST(PrintJobFailures, EncryptedJobWithoutKeyIsNotBuiltNorSent) {
  PrinterRig rig("encoding");
  // Replaces the rig's job key before the printer is opened, with text that encoding must refuse.
  test::WriteTextFile(rig.dir().File("devicetree/SYSTEM/CurrentControlSet/Control/Print/jex3djobkey"), "short");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  std::u16string jobPath = rig.WriteJob("job.gcode", test::SampleJob(1));
  const std::u16string before = jobPath;
  EXPECT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);
  // The path gains ".3w" only when an encrypted file was built, so an unchanged buffer shows that
  // none was.
  EXPECT_EQ(jobPath, before);
  EXPECT_EQ(printer.get().jobState.load(), JobIdle);
  EXPECT_NE(printer.get().portHandle.load(), platform::kInvalidHandle);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("PrintFile() do encoding failed!\n"), std::string::npos);
  // The log may name the key's entry but must not reveal its content, hence the search for the key
  // text below.
  EXPECT_NE(log.find("jex3djobkey"), std::string::npos);
  EXPECT_EQ(log.find("short"), std::string::npos);
  EXPECT_EQ(rig.sim().counters().uploadsStarted, 0u);
}

TEST(PrintJobFailures, FirmwareErrorEndsTheUploadAndIsRemembered) {
  // A plus-series model waits for the reply to each full packet, so the error
  // line is read before the job is through (a plain model may finish first).
  jex::sim::Settings settings = test::SimModel("plus");
  jex::sim::Fault fault;
  fault.kind = jex::sim::FaultKind::Reply;
  fault.at = jex::sim::Event::Packet;
  fault.packet = 0;
  fault.text = "E3";
  settings.faults = {fault};
  PrinterRig rig("plus", settings);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  // Forty layers, against one to three in the other tests, leave more of the job to send when the
  // error line arrives.
  std::u16string jobPath = rig.WriteJob("job.gcode", test::SampleJob(40));
  EXPECT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);
  // JobEnded is also the state after a good job, and the call returns S_OK, so lastFirmwareError
  // is what tells the two apart.
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  EXPECT_EQ(printer.get().lastFirmwareError.text(), "E3");
  EXPECT_EQ(printer.get().portHandle.load(), platform::kInvalidHandle);
}

}  // namespace
}  // namespace jex
#endif
