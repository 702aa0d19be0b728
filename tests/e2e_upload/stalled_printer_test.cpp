// A plain printer that stops reading in the middle of an upload: the port's
// buffers fill, no write completes, and the upload ends by its 3000 ms wait
// instead of hanging the host's thread. The printer here is a bare
// pseudo-terminal that answers the status query and then reads nothing.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api/hresult.h"
#include "platform/serial.h"
#include "support/device_tree_fixture.h"
#include "support/pty_pair.h"
#include "support/wide.h"
#include "upload_e2e.h"

namespace jex {
namespace {

using test::OpenPrinter;
using test::PrinterRig;

TEST(StalledPrinter, PlainUploadEndsByTheWaitWhenNothingIsRead) {
  const std::size_t descriptorsBefore = test::OpenDescriptorCount();
  {
    PrinterRig rig("plain");
    test::PtyPair pty;
    // The rig's printer entry, now naming the bare terminal.
    test::PrinterRegistration registration;
    registration.vidpid = rig.model().vidpid;
    registration.hardwareId = rig.model().hardwareId;
    registration.printerPortName = test::U8(rig.portName());
    registration.comPortName = pty.slavePath();
    registration.configurationXml = "MS3DPrint\\plain.xml";
    test::RegisterPrinter(rig.dir().File("devicetree"), registration);

    std::string query;
    std::thread printer([&] {
      query = pty.ReadMaster(13, 3000);
      pty.WriteMaster("j:10,0\n");
    });
    OpenPrinter open(rig);
    printer.join();
    ASSERT_EQ(query, "JEXv3/query=j");
    ASSERT_EQ(open.result, S_OK);

    // Far more than the terminal buffers between the two sides.
    EXPECT_EQ(open.Print("job.gcode", test::SampleJob(600)), S_OK);
    EXPECT_EQ(open.get().jobState.load(), JobEnded);
    EXPECT_EQ(open.get().portHandle.load(), platform::kInvalidHandle);
    const std::string log = rig.Log();
    EXPECT_NE(log.find("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0\n"),
              std::string::npos);
    EXPECT_NE(log.find("PrintFile() Job sent to the printer\n"), std::string::npos);
    EXPECT_EQ(log.find("PrintFile() Send uploadDidFinish...\n"), std::string::npos);
    EXPECT_NE(log.find("PrintFile() Protocol Handler result: 0\n"), std::string::npos);
  }
  EXPECT_EQ(test::OpenDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace jex
#endif
