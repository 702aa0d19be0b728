// The capabilities query finds the printer's port again before it asks the
// printer, and takes over what it found when the printer moved to another port.
// A job status query on another thread opens the port by the same path and
// speed meanwhile. Here the device tree and the configuration move the printer
// between two names of its port and two speeds before every capabilities query
// while a second thread asks for the job status: every answer must be one the library gives, and
// under ThreadSanitizer (make test-tsan) the run shows whether the two threads
// meet on the port fields without the lock that keeps them whole.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "api/hresult.h"
#include "endurance/host_calls.h"
#include "state/print_context.h"
#include "support/device_tree_fixture.h"
#include "support/pass_through_serial.h"
#include "support/printer_rig.h"
#include "support/wide.h"

namespace jex::test {
namespace {

using namespace std::chrono_literals;

// Odd, so that the printer ends on the second name and the second speed.
constexpr int kMoves = 101;
constexpr const char* kSpeeds[2] = {"<baudrate>115200</baudrate>", "<baudrate>230400</baudrate>"};
// Pauses short against an exchange (a few milliseconds here), so that the
// threads take turns at the port and still run side by side most of the time.
constexpr auto kCapabilitiesPause = 5ms;
constexpr auto kStatusPause = 10ms;
constexpr auto kScenarioBound = 120s;

// The native port without the 1000 ms pause between command and reply: the
// virtual printer answers at once, so each exchange takes milliseconds and the
// two threads meet often.
class NoPauseSerial : public PassThroughSerial {
 public:
  void Sleep(uint32_t) override {}
};

TEST(PortRefresh, StatusQueriesWhileTheCapabilitiesQueryMovesThePort) {
  jex::sim::Settings settings = SimModel("plain");
  settings.statesAfterUpload = {10};
  PrinterRig rig("plain", settings);
  ASSERT_FALSE(rig.sim().devicePath().empty());
  // Without a log file the two threads share no lock of the log, which would
  // order their steps and hide an unguarded access from ThreadSanitizer.
  rig.RewriteConfig("<psk3dx:log>" + rig.logPath() + "</psk3dx:log>", "");
  // A second name of the same terminal, as short as the first: the device
  // tree's port name has a size limit (the rig's own link stays as it is).
  const std::string links[2] = {rig.devicePath(), rig.dir().File("ttyJEX9")};
  std::filesystem::create_symlink(rig.sim().devicePath(), links[1]);

  void* context = nullptr;
  ASSERT_EQ(HostOpen(rig.printerName(), rig.portName(), 1, &context), S_OK);
  std::u16string jobPath = rig.WriteJob("job.gcode", SampleJob(2));
  ASSERT_EQ(HostPrint(jobPath, 1, &context), S_OK);
  auto* printContext = static_cast<PrintContext*>(context);
  ASSERT_EQ(printContext->jobState.load(), JobEnded);

  NoPauseSerial serial;
  platform::SetSerialApiForTesting(&serial);
  // The configuration moves the speed along with the port. (ThreadSanitizer,
  // as GCC builds it, does not watch the copy of a whole path field; the speed
  // is a plain number it does watch.)
  std::string configs[2] = {ReadTextFile(rig.configPath()), ReadTextFile(rig.configPath())};
  const size_t speed = configs[1].find(kSpeeds[0]);
  ASSERT_NE(speed, std::string::npos);
  configs[1].replace(speed, std::string(kSpeeds[0]).size(), kSpeeds[1]);
  const std::string parameters =
      "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + rig.model().vidpid + "\\5&1a2b3c&0&1\\Device Parameters";

  // Each thread keeps its answers to itself until both have ended: a lock the
  // two shared would order their steps as well.
  std::atomic<bool> moving{true};
  std::atomic<int> finished{0};
  std::map<std::string, int> statusAnswers;
  std::map<int32_t, int> capabilityResults;
  std::thread status([&] {
    while (moving.load(std::memory_order_relaxed)) {
      const HostAnswer answer = QueryHere(kJobStatusKey, kJobStatusUnits, &context);
      ++statusAnswers[std::to_string(answer.result) + " " + U8(answer.text)];
      std::this_thread::sleep_for(kStatusPause);
    }
    finished.fetch_add(1);
  });
  std::thread capabilities([&] {
    for (int i = 0; i < kMoves; ++i) {
      WriteTreeValue(rig.dir().File("devicetree"), parameters, "PortName", links[(i + 1) % 2]);
      WriteTextFile(rig.configPath(), configs[(i + 1) % 2]);
      const HostAnswer answer = QueryHere(kCapabilitiesKey, kCapabilitiesUnits, &context);
      ++capabilityResults[answer.result];
      std::this_thread::sleep_for(kCapabilitiesPause);
    }
    moving.store(false, std::memory_order_relaxed);
    finished.fetch_add(1);
  });
  AwaitOrAbort("the status and capabilities queries", kScenarioBound, [&] { return finished.load() == 2; });
  status.join();
  capabilities.join();
  platform::SetSerialApiForTesting(nullptr);

  // The printer is free again after its job; a status query that found the
  // port held by the other thread's exchange answers "Communication error".
  const std::string completed = "0 {\"Status\": \"Completed\"}";
  for (const auto& [answer, times] : statusAnswers) {
    EXPECT_TRUE(answer == completed || answer == "0 Communication error") << answer << " (" << times << " times)";
  }
  EXPECT_GT(statusAnswers[completed], 0);
  for (const auto& [result, times] : capabilityResults) EXPECT_EQ(result, S_OK) << times << " times";
  // Both threads reached the printer, so both used the port fields.
  const jex::sim::Counters counters = rig.sim().counters();
  EXPECT_GT(counters.cartridgeQueries, 0u);
  EXPECT_GT(counters.statusQueries, 0u);
  std::fprintf(stderr, "%u cartridge and %u status queries reached the printer\n", counters.cartridgeQueries,
               counters.statusQueries);
  // The context ends on the port and the speed the last move named.
  const PortIdentity last = CurrentPortIdentity(*printContext);
  EXPECT_EQ(U8(last.portPath.view()), links[kMoves % 2]);
  EXPECT_EQ(last.baudRate, kMoves % 2 ? 230400u : 115200u);
  EXPECT_EQ(HostCleanup(&context), S_OK);
}

}  // namespace
}  // namespace jex::test
#endif
