// Two printers in one host: each keeps its own last status and its own
// firmware error, so what one printer reports never changes the other's
// answers.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "api/hresult.h"
#include "query_session.h"
#include "support/device_tree_fixture.h"
#include "support/wide.h"

namespace jex {
namespace {

using namespace test;

// A second printer of the rig's model in the rig's device tree, on a virtual
// printer of its own, under the host's port name "USB002".
class SecondPrinter {
 public:
  SecondPrinter(PrinterRig& rig, jex::sim::Settings settings) : sim_(settings) {
    const std::string link = rig.dir().File("ttyJEX1");
    std::string error;
    if (!sim_.simulator().makeSymlink(link, &error)) ADD_FAILURE() << "cannot link the second printer: " << error;
    PrinterRegistration registration;
    registration.vidpid = rig.model().vidpid;
    registration.hardwareId = rig.model().hardwareId;
    registration.instance = "5&1a2b3c&0&2";
    registration.parentIdPrefix = "6&2b3c4d&1";
    registration.printerPortName = "USB002";
    registration.comPortName = link;
    registration.configurationXml = "MS3DPrint\\" + rig.model().kind + ".xml";
    RegisterPrinter(rig.dir().File("devicetree"), registration);
    Reopen(rig);
  }
  ~SecondPrinter() { Cleanup(W(u""), W(u""), 0, &context); }
  // A job's upload closes the port; the host opens the printer again for the
  // next one.
  void Reopen(PrinterRig& rig) {
    Cleanup(W(u""), W(u""), 0, &context);
    result = InitializePrint(W(rig.printerName()), W(u"USB002"), 2, &context);
  }
  SecondPrinter(const SecondPrinter&) = delete;
  SecondPrinter& operator=(const SecondPrinter&) = delete;

  SimPrinter& sim() { return sim_; }
  void* context = nullptr;
  int32_t result = -1;

 private:
  SimPrinter sim_;
};

int32_t Print(PrinterRig& rig, void** context, const std::string& name) {
  std::u16string path = rig.WriteJob(name, SampleJob(20));
  return PrintFile(W(path), W(u"doc"), W(u"ticket"), 1, nullptr, context);
}

std::string StatusOf(void** context) { return U8(Ask(context, kJobStatusKey).text); }

TEST(TwoPrinters, EachKeepsItsOwnStatusAndFirmwareError) {
  // Printer A ends its upload with the firmware error "E0" and then reports
  // 9511, which reads as a printing error after "E0" and as a completed job
  // after any other upload.
  jex::sim::Settings settingsA = SimModel("plus");
  jex::sim::Fault e0;
  e0.kind = jex::sim::FaultKind::Reply;
  e0.at = jex::sim::Event::Packet;
  e0.packet = 0;
  e0.text = "E0";
  settingsA.faults = {e0};
  settingsA.statesAfterError = {9511};
  PrinterRig rig("plus", settingsA);
  OpenedPrinter printerA(rig);
  ASSERT_EQ(printerA.result, S_OK) << rig.Log();

  // Printer B prints well and reports 9511, then 9602 ("Ending").
  jex::sim::Settings settingsB = SimModel("plus");
  settingsB.statesAfterUpload = {9511, 9511, 9602};
  SecondPrinter printerB(rig, settingsB);
  ASSERT_EQ(printerB.result, S_OK) << rig.Log();

  ASSERT_EQ(Print(rig, &printerB.context, "b1.gcode"), S_OK);
  ASSERT_EQ(Print(rig, &printerA.context, "a1.gcode"), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  ASSERT_FALSE(rig.sim().lastUpload().ok()) << "printer A's upload was to end with E0";

  const std::string completed = U8(std::u16string(kCompleted));
  // A's "E0" does not make B's completed job a printing error.
  EXPECT_EQ(StatusOf(&printerB.context), completed);
  // B's next good job does not make A forget its "E0".
  printerB.Reopen(rig);
  ASSERT_EQ(printerB.result, S_OK) << rig.Log();
  ASSERT_EQ(Print(rig, &printerB.context, "b2.gcode"), S_OK);
  ASSERT_TRUE(printerB.sim().waitForUploadsEnded(2));
  ASSERT_TRUE(printerB.sim().lastUpload().ok());
  EXPECT_EQ(StatusOf(&printerA.context), "Error - Printing");
  EXPECT_EQ(StatusOf(&printerB.context), completed);

  // B's "Ending" is B's last status: on its own ended job it reads "Done", and
  // a cancel of A still goes to A's printer (after "Ending" a cancel sends no
  // command of its own).
  EXPECT_EQ(StatusOf(&printerB.context), completed);
  EXPECT_EQ(StatusOf(&printerB.context), "Done");
  const uint32_t cancelsBefore = rig.sim().counters().cancels;
  EXPECT_EQ(Ask(&printerA.context, kJobCancelKey).result, S_OK);
  EXPECT_EQ(rig.sim().counters().cancels, cancelsBefore + 1);
  EXPECT_EQ(printerB.sim().counters().cancels, 0u);
}

}  // namespace
}  // namespace jex
#endif
