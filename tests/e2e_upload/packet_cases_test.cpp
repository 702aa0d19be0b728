// The packet boundaries of an upload, end to end through InitializePrint,
// PrintFile and Cleanup: a job that fills its last packet exactly, an empty
// job, and the third packet of a super model.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "api/hresult.h"
#include "jexsim/report.h"
#include "platform/serial.h"
#include "support/temp_dir.h"
#include "support/wide.h"
#include "upload_e2e.h"

namespace jex {
namespace {

using test::OpenPrinter;
using test::PrinterRig;
using jex::sim::Event;
using jex::sim::UploadEnd;

// The commands the printer received, in order, without the status queries.
std::vector<std::string> UploadCommands(const test::SimPrinter& sim) {
  std::vector<std::string> texts;
  for (const auto& command : sim.commands())
    if (command.kind != Event::StatusQuery) texts.push_back(command.text);
  return texts;
}

TEST(UploadPackets, JobFillingItsLastPacketEndsWithAnEmptyPacket) {
  const std::size_t before = test::OpenDescriptorCount();
  {
    PrinterRig rig("plain");
    // The verbose log shows each packet's bytes.
    rig.RewriteConfig("<psk3dx:debug>1</psk3dx:debug>", "<psk3dx:debug>verbose</psk3dx:debug>");
    OpenPrinter printer(rig);
    ASSERT_EQ(printer.result, S_OK) << rig.Log();
    const std::string job = test::PlainJobOfUploadSize("plain", 8192);
    std::u16string path = rig.WriteJob("exact.gcode", job);
    ASSERT_EQ(PrintFile(test::W(path), test::W(u""), test::W(u""), 1, nullptr, &printer.context), S_OK);
    ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
    // The preparation left the job as it was, so the size above holds.
    EXPECT_TRUE(test::ReadTextFile(rig.dir().File("exact.gcode")) == job);

    const jex::sim::UploadReport upload = rig.sim().lastUpload();
    EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
    EXPECT_EQ(upload.announcedSize, 8192u);
    ASSERT_EQ(upload.packetChecks.size(), 2u);
    EXPECT_EQ(upload.packetChecks[0].index, 0u);
    EXPECT_EQ(upload.packetChecks[0].length, 8192u);
    EXPECT_EQ(upload.packetChecks[1].index, 1u);
    EXPECT_EQ(upload.packetChecks[1].length, 0u);
    EXPECT_TRUE(upload.packetChecks[1].trailerOk);
    EXPECT_EQ(upload.payload.size(), 8192u);
    EXPECT_EQ(UploadCommands(rig.sim()),
              (std::vector<std::string>{"JEXv3/upload=3D_Builder.3w,8192", "JEXv3/uploadDidFinish"}));
    EXPECT_EQ(printer.get().jobState.load(), JobEnded);
    // The empty packet is logged as its 12 bytes.
    EXPECT_NE(rig.Log().find("PrintFile() Buffer: \\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\n"),
              std::string::npos);
  }
  EXPECT_EQ(test::OpenDescriptorCount(), before);
}

TEST(UploadPackets, EmptyJobSendsItsHeaderInOneShortPacket) {
  PrinterRig rig("plain");
  OpenPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  ASSERT_EQ(printer.Print("empty.gcode", ""), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));

  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_EQ(upload.end, UploadEnd::Finished) << rig.sim().summaryJson();
  EXPECT_TRUE(upload.errors.empty()) << rig.sim().summaryJson();
  // Nothing but the header text: a plain upload is never shorter.
  const std::string header(upload.payload.begin(), upload.payload.end());
  EXPECT_EQ(header.rfind("; filename = jex.3w\r\n", 0), 0u) << header;
  EXPECT_EQ(header.find("G1"), std::string::npos);
  EXPECT_EQ(upload.announcedSize, header.size());
  ASSERT_EQ(upload.packetChecks.size(), 1u);
  EXPECT_EQ(upload.packetChecks[0].index, 0u);
  EXPECT_EQ(upload.packetChecks[0].length, header.size());
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  EXPECT_EQ(printer.get().uploadBytesSent.load(), header.size());
}

TEST(UploadPackets, SuperModelNumbersItsThirdFullPacket) {
  PrinterRig rig("super");
  OpenPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  // Over three full packets of 65536 bytes once encrypted.
  ASSERT_EQ(printer.Print("big.gcode", test::SampleJob(380)), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));

  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
  ASSERT_GE(upload.announcedSize, 3u * 65536u + 1u);
  ASSERT_GE(upload.packetChecks.size(), 4u);
  EXPECT_EQ(upload.packetChecks[2].index, 2u);
  EXPECT_EQ(upload.packetChecks[2].length, 65536u);
  EXPECT_TRUE(upload.packetChecks[2].ok());
  EXPECT_EQ(printer.get().jobState.load(), JobEnded);
  EXPECT_EQ(printer.get().portHandle.load(), platform::kInvalidHandle);
  // Sent as 65548 bytes; encoding models log no buffer dump.
  const std::string log = rig.Log();
  EXPECT_GE(test::Occurrences(log, "PrintFile() Send JEX Buffer: nIndex: 0x0001000C\n"), 3u);
  EXPECT_EQ(log.find("PrintFile() Buffer: "), std::string::npos);
}

}  // namespace
}  // namespace jex
#endif
