// Uploads as the host sends them: the upload command, packets, the finish
// command; the simulator's checks of each packet and its replies per model.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include "pty_host.h"
#include "support/sim_fixture.h"

namespace jex::test {
namespace {

using jex::sim::UploadEnd;

// Sends a whole upload and gives what the simulator answered.
std::string Upload(PtyHost& host, const std::string& job, uint32_t packetSize, std::size_t replyLines) {
  std::string replies;
  host.write(UploadCommand(job.size()));
  for (const auto& packet : Packets(job, packetSize)) host.write(packet);
  host.write(std::string("JEXv3/uploadDidFinish"));
  return host.readLines(replyLines);
}

TEST(jexsim_test, plain_upload_is_received_checked_and_followed_by_the_status_sequence) {
  SimPrinter printer;
  PtyHost host(printer.devicePath());
  const std::string job = PlainJob();
  EXPECT_EQ(Upload(host, job, 8192, 1), "ok\n");
  ASSERT_TRUE(printer.waitForUploadsEnded(1));

  const auto upload = printer.lastUpload();
  EXPECT_EQ(upload.end, UploadEnd::Finished);
  EXPECT_TRUE(upload.ok()) << printer.summaryJson();
  EXPECT_EQ(upload.announcedSize, job.size());
  EXPECT_EQ(upload.receivedBytes, job.size());
  EXPECT_EQ(upload.packets, 1u);
  EXPECT_EQ(std::string(upload.payload.begin(), upload.payload.end()), job);
  EXPECT_EQ(upload.job.format, jex::sim::JobFormat::Plain);
  EXPECT_EQ(upload.job.machine, "TamberM1");
  EXPECT_EQ(upload.job.totalLayers, 2);
  EXPECT_EQ(upload.job.totalFilament, "1.25");

  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:2,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:5,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:8,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");
}

}  // namespace
}  // namespace jex::test
#endif
