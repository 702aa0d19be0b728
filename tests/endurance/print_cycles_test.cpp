// Cycles of a host's whole use of one printer in one process: InitializePrint,
// the capabilities query, PrintFile of a small job, the job status and Cleanup.
// From the tenth cycle on, no cycle may leave a descriptor open or closed that
// the one before had, nor a thread, nor grow memory beyond a small bound.
// JEX_ENDURANCE_CYCLES sets the number of cycles (20 unless set); a sanitizer
// build checks the heap its allocator reports, a plain build resident memory,
// and LeakSanitizer checks for leaks at the end of the process.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/hresult.h"
#include "endurance/host_calls.h"
#include "endurance/process_figures.h"
#include "state/print_context.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex::test {
namespace {

constexpr int kDefaultCycles = 20;
// The cycle after which the figures must hold still.
constexpr int kSettledCycle = 10;
// How far memory may grow from the settled cycle on. The virtual printer keeps
// a record of every command and job it received, about 5.5 KiB of heap a cycle
// (measured with the sanitizer allocator's profile), so each cycle is allowed
// 8 KiB; beyond that a fixed slack for the allocator, which does not hand pages
// back at once. A cycle that kept its 64 KiB capability answer or a job would
// break the bound within a few cycles; memory nothing points to any more is
// LeakSanitizer's to find.
constexpr long kResidentSlackKb = 512;
constexpr long long kLiveHeapSlackBytes = 64 * 1024;
constexpr long kRigGrowthPerCycleKb = 8;

int Cycles() {
  const char* text = std::getenv("JEX_ENDURANCE_CYCLES");
  if (!text || !*text) return kDefaultCycles;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end && *end == 0 && value > 0 && value < 100000) ? static_cast<int>(value) : kDefaultCycles;
}

std::string Lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "\n  " + item;
  return text;
}

jex::sim::Settings FreeAfterEveryJob() {
  jex::sim::Settings settings = SimModel("plain");
  // Printing for one status query, then free again for the next
  // InitializePrint. The printer keeps no job in memory (the rig would grow
  // by each); it saves the last one to a file instead (see SaveJobs).
  settings.statesAfterUpload = {2, 10};
  settings.keepPayload = false;
  return settings;
}

std::string SaveJobs(PrinterRig& rig) {
  const std::string path = rig.dir().File("received.gcode");
  rig.sim().change([&](jex::sim::Settings& settings) { settings.savePath = path; });
  return path;
}

// One cycle; a failed step ends it with a fatal failure. `capabilities` is the
// first cycle's answer, which every later cycle must give again.
void RunCycle(PrinterRig& rig, const std::string& received, int cycle, std::u16string& capabilities) {
  SCOPED_TRACE("cycle " + std::to_string(cycle));
  const unsigned endedBefore = rig.sim().counters().uploadsEnded;

  void* context = nullptr;
  ASSERT_EQ(HostOpen(rig.printerName(), rig.portName(), cycle, &context), S_OK) << rig.Log();
  ASSERT_NE(context, nullptr);

  const HostAnswer config = HostQuery(kCapabilitiesKey, kCapabilitiesUnits, &context);
  EXPECT_EQ(config.result, S_OK);
  EXPECT_NE(U8(config.text).find("Primary Extruder: JEX PLA"), std::string::npos)
      << "no merged configuration: " << U8(config.text.substr(0, 200));
  if (capabilities.empty()) capabilities = config.text;
  EXPECT_TRUE(config.text == capabilities) << "the capabilities changed between cycles";

  const std::string name = "job" + std::to_string(cycle % 2) + ".gcode";
  std::u16string jobPath = rig.WriteJob(name, SampleJob(3));
  EXPECT_EQ(HostPrint(jobPath, cycle, &context), S_OK);
  auto* printContext = static_cast<PrintContext*>(context);
  EXPECT_EQ(printContext->jobState.load(), JobEnded);
  EXPECT_EQ(printContext->portHandle.load(), platform::kInvalidHandle);
  EXPECT_TRUE(rig.sim().waitForUploadsEnded(endedBefore + 1));
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson() << Lines(upload.errors) << Lines(upload.job.errors);
  EXPECT_NE(ReadTextFile(received).find(ReadTextFile(rig.dir().File(name))), std::string::npos)
      << "the printer's job is not the rewritten job file";

  const HostAnswer status = HostQuery(kJobStatusKey, kJobStatusUnits, &context);
  EXPECT_EQ(status.result, S_OK);
  EXPECT_EQ(U8(status.text), "Printing");

  EXPECT_EQ(HostCleanup(&context), S_OK);
  ASSERT_EQ(context, nullptr);
}

TEST(Endurance, CyclesLeaveNoDescriptorThreadOrMemoryBehind) {
  const int cycles = Cycles();
  PrinterRig rig("plain", FreeAfterEveryJob());
  ASSERT_FALSE(rig.sim().devicePath().empty());
  const std::string received = SaveJobs(rig);

  std::u16string capabilities;
  ProcessFigures start;
  ProcessFigures settled;
  int failedCycles = 0;
  int done = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const bool failedBefore = ::testing::Test::HasFailure();
    RunCycle(rig, received, cycle, capabilities);
    ++done;
    if (::testing::Test::HasFailure() && !failedBefore) ++failedCycles;
    if (::testing::Test::HasFatalFailure()) break;

    const ProcessFigures now = ProcessFigures::Take();
    if (cycle == 1) start = now;
    // With fewer cycles than that, the first one is the reference.
    if (cycle == std::min(kSettledCycle, cycles)) {
      settled = now;
      continue;
    }
    if (cycle < kSettledCycle) continue;
    EXPECT_EQ(Lines(DescriptorChanges(settled, now)), "") << "cycle " << cycle << " changed the open descriptors";
    EXPECT_EQ(SettledThreads(settled.threads), settled.threads) << "cycle " << cycle << " left threads";
    const long rigGrowthKb = kRigGrowthPerCycleKb * (cycle - kSettledCycle);
    if (SanitizerAllocator()) {
      EXPECT_LE(now.liveHeapBytes - settled.liveHeapBytes, kLiveHeapSlackBytes + rigGrowthKb * 1024)
          << "cycle " << cycle << ": the heap grew";
    } else {
      EXPECT_LE(now.residentKb - settled.residentKb, kResidentSlackKb + rigGrowthKb)
          << "cycle " << cycle << ": resident memory grew";
    }
  }

  const ProcessFigures end = ProcessFigures::Take();
  std::printf("endurance: %d cycles, %d failed; descriptors %zu -> %zu (cycle %d -> end), threads %d -> %d\n", done,
              failedCycles, settled.descriptors.size(), end.descriptors.size(), std::min(kSettledCycle, cycles),
              settled.threads, end.threads);
  std::printf("endurance: resident memory %ld KiB after cycle 1, %ld KiB after cycle %d, %ld KiB at the end\n",
              start.residentKb, settled.residentKb, std::min(kSettledCycle, cycles), end.residentKb);
  if (SanitizerAllocator()) {
    std::printf("endurance: live heap %lld KiB after cycle 1, %lld KiB after cycle %d, %lld KiB at the end\n",
                start.liveHeapBytes / 1024, settled.liveHeapBytes / 1024, std::min(kSettledCycle, cycles),
                end.liveHeapBytes / 1024);
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace jex::test
#endif
