// Two host threads ask for the job status and the capabilities while a third
// prints a job, all on one context, as a spooler may. Every call must return
// within its bound, every answer must be one the library gives for the job's
// state at that moment, and the job must reach the printer whole. Under
// ThreadSanitizer (make test-tsan) the run also shows any data race between
// the upload and the queries.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/hresult.h"
#include "endurance/host_calls.h"
#include "link/status_reply.h"
#include "state/print_context.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex::test {
namespace {

using namespace std::chrono_literals;

// All three threads together, with a wide margin: the upload takes about two
// seconds, each exchange after it one.
constexpr auto kScenarioBound = 120s;
// A host polls; it does not spin.
constexpr auto kPollPause = 20ms;
// Calls each query thread makes once the upload has ended, so that the
// printer is also asked while the other thread asks it.
constexpr int kStatusCallsAfter = 3;
constexpr int kCapabilitiesCallsAfter = 2;

// A printer that answers every packet after a pause, so that the upload lasts
// while the queries run, and is free again after two status queries.
jex::sim::Settings SlowPrinter() {
  jex::sim::Settings settings = SimModel("plus");
  settings.replyDelayMs = 150;
  settings.statesAfterUpload = {2, 10};
  return settings;
}

// About 8 packets of 8192 bytes; a layer of the sample job is about 600 bytes.
std::string JobOfEightPackets() { return SampleJob(8 * 8192 / 600); }

struct Answers {
  std::mutex lock;
  std::map<std::string, int> status;        // answer text -> times
  std::map<std::string, int> capabilities;  // "result: same" or "result: other text"
  int statusResultsNotOk = 0;
};

TEST(QueryWhilePrinting, StatusAndCapabilitiesAnswerDuringAndAfterTheUpload) {
  PrinterRig rig("plus", SlowPrinter());
  ASSERT_FALSE(rig.sim().devicePath().empty());
  void* context = nullptr;
  ASSERT_EQ(HostOpen(rig.printerName(), rig.portName(), 1, &context), S_OK) << rig.Log();
  auto* printContext = static_cast<PrintContext*>(context);

  // The merged text the printer's cartridges give; while the upload runs the
  // capabilities query answers it from the cache.
  const HostAnswer reference = HostQuery(kCapabilitiesKey, kCapabilitiesUnits, &context);
  ASSERT_EQ(reference.result, S_OK);
  ASSERT_NE(U8(reference.text).find("Primary Extruder: JEX PLA"), std::string::npos);

  const std::string jobName = "job.gcode";
  std::u16string jobPath = rig.WriteJob(jobName, JobOfEightPackets());

  Answers answers;
  std::atomic<bool> printDone{false};
  std::atomic<int> finished{0};
  std::atomic<int32_t> printResult{E_FAIL};
  std::atomic<int> queriesDuringUpload{0};

  std::thread printer([&] {
    printResult.store(PrintFile(reinterpret_cast<jex_wchar*>(jobPath.data()), W(u"doc"), W(u"ticket"), 5, nullptr,
                                &context));
    printDone.store(true);
    finished.fetch_add(1);
  });

  // The queries start once the upload has begun: before that, a capabilities
  // query would close the port the upload is about to use, which the host
  // avoids by asking before it prints.
  AwaitOrAbort("the upload's start", 20s, [&] { return printContext->jobState.load() != JobIdle || printDone.load(); });

  std::thread status([&] {
    int after = 0;
    while (after < kStatusCallsAfter) {
      const bool ended = printDone.load();
      const HostAnswer answer = QueryHere(kJobStatusKey, kJobStatusUnits, &context);
      if (!ended) queriesDuringUpload.fetch_add(1);
      {
        std::lock_guard<std::mutex> hold(answers.lock);
        ++answers.status[U8(answer.text)];
        if (answer.result != S_OK) ++answers.statusResultsNotOk;
      }
      if (ended) ++after;
      std::this_thread::sleep_for(kPollPause);
    }
    finished.fetch_add(1);
  });
  std::thread capabilities([&] {
    int after = 0;
    while (after < kCapabilitiesCallsAfter) {
      const bool ended = printDone.load();
      const HostAnswer answer = QueryHere(kCapabilitiesKey, kCapabilitiesUnits, &context);
      if (!ended) queriesDuringUpload.fetch_add(1);
      {
        std::lock_guard<std::mutex> hold(answers.lock);
        ++answers.capabilities[std::to_string(answer.result) +
                               (answer.text == reference.text ? ": the merged text" : ": another text")];
      }
      if (ended) ++after;
      std::this_thread::sleep_for(kPollPause);
    }
    finished.fetch_add(1);
  });

  AwaitOrAbort("PrintFile with two threads querying", kScenarioBound, [&] { return finished.load() == 3; });
  printer.join();
  status.join();
  capabilities.join();

  EXPECT_EQ(printResult.load(), S_OK);
  EXPECT_EQ(printContext->jobState.load(), JobEnded);
  EXPECT_EQ(printContext->portHandle.load(), platform::kInvalidHandle);
  EXPECT_GT(queriesDuringUpload.load(), 0) << "the upload ended before any query ran during it";
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
  EXPECT_NE(upload.job.text.find(ReadTextFile(rig.dir().File(jobName))), std::string::npos)
      << "the printer's job is not the rewritten job file";

  // During the upload the status is not asked of the printer; after it the
  // printer answers, unless the other thread holds the port at that moment.
  const std::string completed = U8(std::u16string(kCompletedStatus));
  for (const auto& [text, times] : answers.status) {
    EXPECT_TRUE(text == "Communication error" || text == "Printing" || text == completed)
        << "job status \"" << text << "\" (" << times << " times)";
  }
  EXPECT_EQ(answers.statusResultsNotOk, 0);
  // The capabilities are the cached text during the upload and the same merge
  // (or, when the port was taken, the cached text) after it.
  for (const auto& [text, times] : answers.capabilities) {
    EXPECT_EQ(text, std::to_string(S_OK) + ": the merged text") << times << " times";
  }

  // Alone again, the host gets the printer's own status.
  const HostAnswer last = HostQuery(kJobStatusKey, kJobStatusUnits, &context);
  EXPECT_EQ(last.result, S_OK);
  EXPECT_TRUE(U8(last.text) == "Printing" || U8(last.text) == completed) << U8(last.text);
  EXPECT_EQ(HostCleanup(&context), S_OK);
}

}  // namespace
}  // namespace jex::test
#endif
