#include "faults/fault_case.h"

#if defined(JEX_HAVE_SIM)
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "gcode/coordinate_flip.h"
#include "gcode/job_parameters.h"
#include "gcode/prime_lines.h"
#include "jexsim/job_check.h"
#include "link/status_reply.h"
#include "platform/lock.h"
#include "platform/serial.h"
#include <jexserial/jexserial.h>
#include "api/hresult.h"
#include "state/library_state.h"
#include "state/merged_config_cache.h"
#include "state/print_context.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex::test {

namespace {

using namespace std::chrono_literals;

const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }
const jex_wchar* W(const char16_t* text) { return reinterpret_cast<const jex_wchar*>(text); }

// Bounds for one call: its own time-outs (a status exchange lasts at most
// 1000 ms plus the 2000 ms reply wait; an upload ends after 3000 ms without an
// event or 50 delays of 100 ms) with a wide margin for a loaded machine.
constexpr auto kOpenBound = 20s;
constexpr auto kPrintBound = 60s;
constexpr auto kQueryBound = 30s;

// Runs `call` on a worker thread. A call that is still running after `bound`
// is a hang: the process ends with a message, since the call still uses the
// context and the printer that the test would otherwise tear down.
template <class Call>
int32_t Bounded(const char* what, std::chrono::seconds bound, Call call) {
  std::packaged_task<int32_t()> task(call);
  std::future<int32_t> result = task.get_future();
  std::thread worker(std::move(task));
  if (result.wait_for(bound) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: %s did not return within %lld s\n", what, static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::_Exit(99);
  }
  worker.join();
  return result.get();
}

// The process's open descriptors (number and target) and its thread count.
struct ProcessProbe {
  std::map<int, std::string> descriptors;
  int threads = 0;

  static ProcessProbe Take() {
    ProcessProbe probe;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string text = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        if (text.rfind("/proc/", 0) == 0) continue;  // the listing's own descriptor
        probe.descriptors[std::atoi(entry->d_name)] = text;
      }
      ::closedir(dir);
    }
    probe.threads = CountThreads();
    return probe;
  }

  static int CountThreads() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
      }
      ::closedir(dir);
    }
    return count;
  }
};

// The descriptors that are open now and were not before, but for `allowed`
// targets.
std::vector<std::string> NewDescriptors(const ProcessProbe& before, const ProcessProbe& after,
                                        const std::vector<std::string>& allowed) {
  std::vector<std::string> added;
  for (const auto& [fd, target] : after.descriptors) {
    auto old = before.descriptors.find(fd);
    if (old != before.descriptors.end() && old->second == target) continue;
    if (std::find(allowed.begin(), allowed.end(), target) != allowed.end()) continue;
    added.push_back(std::to_string(fd) + " -> " + target);
  }
  return added;
}

// A thread that has been joined may still be listed for a moment.
int SettledThreadCount(int expected) {
  int count = ProcessProbe::CountThreads();
  for (int i = 0; i < 200 && count != expected; ++i) {
    std::this_thread::sleep_for(10ms);
    count = ProcessProbe::CountThreads();
  }
  return count;
}

struct CacheEntry {
  bool present = false;
  uint32_t textBytes = 0;
  std::u16string text;  // up to the terminating zero
  bool operator==(const CacheEntry&) const = default;
};

CacheEntry ReadCache(const std::u16string& portPath) {
  platform::LockHolder hold(DriverLock());
  CacheEntry entry;
  const MergedConfig* found = FindMergedConfig(portPath.c_str());
  if (!found) return entry;
  entry.present = true;
  entry.textBytes = found->textBytes;
  entry.text = reinterpret_cast<const char16_t*>(found->text.get());
  return entry;
}

// Puts the printer's configuration text into the cache under its port, as a
// capabilities query before the job would have.
void SeedCache(PrinterRig& rig, const std::u16string& text) {
  PrintContext* context = CreatePrintContext(u"seed", u"seed");
  ASSERT_NE(context, nullptr);
  context->portPath.assign(U16(rig.devicePath()));
  context->configPath.assign(U16(rig.configPath()));
  std::u16string answer(32768, u'\0');
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(text.size(), 32767)),
            answer.begin());
  {
    platform::LockHolder hold(DriverLock());
    StoreMergedConfig(context, answer.c_str(), 65536);
  }
  ReleasePrintContext(context);
}

// The job file as the preparation must leave it: the rewrites with the
// parameters of the cached configuration, made on a copy.
std::string ExpectedRewrite(const PrinterRig& rig, const std::string& job, const std::string& config) {
  const std::string path = rig.dir().File("expected/job.gcode");
  WriteTextFile(path, job);
  const std::u16string wide = U16(path);
  const int32_t skipLine = getSkipLine(config);
  const int32_t width = getPrintBedWidth(config, U16(rig.model().vidpid));
  flipXY(skipLine, width, wide.c_str());
  std::vector<std::string> commands;
  const std::vector<PrimeLineSegment> segments = getPrimeLines(config, commands);
  if (checkAddSkirt(skipLine, wide.c_str(), segments) == 0) removePrimeLines(wide.c_str(), commands);
  return ReadTextFile(path);
}

std::string Describe(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "\n  " + item;
  return text;
}

std::string LogTail(const std::string& log) { return log.size() > 6000 ? "..." + log.substr(log.size() - 6000) : log; }

uint32_t CapacityFor(const char16_t* key) {
  const std::u16string_view text(key);
  if (text == kJobStatus) return 128;
  if (text == kCapabilities) return 65536;
  return 1024;
}

// What reached the printer is a prefix of the job the host meant to send: the
// 3w file, or the job file behind the header text.
void CheckReceivedPrefix(const jex::sim::UploadReport& upload, const std::string& sent, bool encrypted) {
  const std::string received(upload.payload.begin(), upload.payload.end());
  if (encrypted) {
    EXPECT_EQ(received, sent.substr(0, received.size())) << "the printer received bytes the 3w file does not hold";
    return;
  }
  const std::string start = sent.substr(0, 64);
  const size_t header = received.find(start);
  if (header == std::string::npos) {
    // Only the header (or part of it) arrived.
    EXPECT_LT(received.size(), 1024u) << "the job's first bytes are not where the header ends";
    return;
  }
  EXPECT_EQ(received.substr(header), sent.substr(0, received.size() - header))
      << "the printer received bytes the job file does not hold";
}

}  // namespace

jex::sim::Fault FaultAt(jex::sim::FaultKind kind, jex::sim::Event at, std::string text, int64_t packet) {
  jex::sim::Fault fault;
  fault.kind = kind;
  fault.at = at;
  fault.text = std::move(text);
  fault.packet = packet;
  return fault;
}

void RunFaultCase(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  jex::sim::Settings settings = SimModel(c.kind);
  settings.faults = c.faults;
  if (c.printer) c.printer(settings);
  PrinterRig rig(c.kind, settings);
  ASSERT_FALSE(rig.devicePath().empty());

  const std::string config = ReadTextFile(rig.configPath());
  SeedCache(rig, U16(config));
  const std::u16string portPath = U16(rig.devicePath());
  const CacheEntry cacheBefore = ReadCache(portPath);
  ASSERT_TRUE(cacheBefore.present);

  const std::string job = SampleJob(c.layers > 0 ? c.layers : 1);
  std::u16string jobPath = c.layers > 0 ? rig.WriteJob("job.gcode", job) : std::u16string();
  const std::string logPath = rig.dir().File("jexserial.log");

  const ProcessProbe before = ProcessProbe::Take();
  const bool simRunningBefore = rig.sim().simulator().running();

  void* context = nullptr;
  const int32_t opened = Bounded("InitializePrint", kOpenBound, [&] {
    return InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context);
  });
  EXPECT_EQ(opened, c.open);
  EXPECT_EQ(context != nullptr, opened == S_OK);

  auto* printContext = static_cast<PrintContext*>(context);
  const bool printed = context && c.layers > 0;
  if (printed) {
    const int32_t result = Bounded("PrintFile", kPrintBound, [&] {
      return PrintFile(reinterpret_cast<jex_wchar*>(jobPath.data()), W(u"doc"), W(u"ticket"), c.jobNumber, nullptr,
                       &context);
    });
    EXPECT_EQ(result, S_OK);
    const int32_t state = printContext->jobState.load();
    if (!c.jobStates.empty()) {
      EXPECT_NE(std::find(c.jobStates.begin(), c.jobStates.end(), state), c.jobStates.end())
          << "jobState " << state;
    }
    // The transfer closes the port however it ends.
    EXPECT_EQ(printContext->portHandle.load(), platform::kInvalidHandle);
  }

  if (c.beforeQuery) rig.sim().change(c.beforeQuery);

  std::u16string answer;
  if (context && c.query) {
    const uint32_t capacity = CapacityFor(c.query);
    std::u16string output(capacity, u'\0');
    uint32_t size = capacity;
    const int32_t queried = Bounded("Query", kQueryBound, [&] {
      return Query(W(c.query), W(u""), reinterpret_cast<jex_wchar*>(output.data()), &size, &context);
    });
    EXPECT_EQ(queried, c.queryResult);
    answer = output.c_str();
    if (c.jobStateAfterQuery) {
      EXPECT_EQ(printContext->jobState.load(), *c.jobStateAfterQuery);
    }
    if (c.answer) {
      EXPECT_EQ(U8(answer), U8(c.answer));
    } else if (std::u16string_view(c.query) == kCapabilities && !c.cacheReplaced) {
      EXPECT_EQ(answer, U16(config)) << "the answer is not the cached text";
    }
  }

  if (context) {
    Bounded("Cleanup", kQueryBound, [&] { return Cleanup(W(u""), W(u""), 0, &context); });
    EXPECT_EQ(context, nullptr);
  }

  if (c.reopen) {
    void* again = nullptr;
    const int32_t result = Bounded("InitializePrint again", kOpenBound, [&] {
      return InitializePrint(W(rig.printerName()), W(rig.portName()), 2, &again);
    });
    EXPECT_EQ(result, *c.reopen);
    if (again) Cleanup(W(u""), W(u""), 0, &again);
  }

  // No descriptor of the library is left open but the log; no thread is left
  // but the printer's own, which ends when it hangs up.
  const ProcessProbe after = ProcessProbe::Take();
  EXPECT_EQ(Describe(NewDescriptors(before, after, {logPath})), "") << "descriptors left open";
  const bool simRunningAfter = rig.sim().simulator().running();
  const int expectedThreads = before.threads - (simRunningBefore && !simRunningAfter ? 1 : 0);
  EXPECT_EQ(SettledThreadCount(expectedThreads), expectedThreads) << "threads left running";

  // The cache keeps its entry unless a fresh merge replaced it with the answer.
  const CacheEntry cacheAfter = ReadCache(portPath);
  if (c.cacheReplaced) {
    EXPECT_TRUE(cacheAfter.present);
    EXPECT_EQ(U8(cacheAfter.text), U8(answer));
    EXPECT_NE(cacheAfter.text, cacheBefore.text);
  } else {
    EXPECT_TRUE(cacheAfter == cacheBefore) << "the merged configuration cache changed";
  }

  // The job file holds exactly the rewrite; what the printer received is the
  // job or a prefix of it.
  if (printed) {
    const std::string expected = ExpectedRewrite(rig, job, config);
    EXPECT_EQ(ReadTextFile(rig.dir().File("job.gcode")), expected) << "the job file is not the expected rewrite";
    const jex::sim::UploadReport upload = rig.sim().lastUpload();
    const bool encrypted = settings.expectedJob == jex::sim::JobFormat::Encrypted;
    std::string sent = expected;
    if (encrypted) {
      const std::string container = rig.dir().File("job.gcode.3w");
      ASSERT_TRUE(FileExists(container));
      sent = ReadTextFile(container);
      const jex::sim::JobCheck check = jex::sim::checkJob(std::vector<uint8_t>(sent.begin(), sent.end()), kSimJobKey);
      EXPECT_TRUE(check.ok()) << Describe(check.errors);
      EXPECT_NE(check.text.find(expected), std::string::npos) << "the 3w file does not hold the rewritten job";
    }
    if (c.upload) {
      EXPECT_EQ(static_cast<int>(upload.end), static_cast<int>(*c.upload)) << rig.sim().summaryJson();
      if (*c.upload == jex::sim::UploadEnd::Finished) {
        EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson() << Describe(upload.errors) << Describe(upload.job.errors);
        EXPECT_NE(upload.job.text.find(expected), std::string::npos) << "the printer did not get the rewritten job";
      }
    }
    CheckReceivedPrefix(upload, sent, encrypted);
  }

  const std::string log = rig.Log();
  for (const std::string& line : c.logHas) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << LogTail(log);
  for (const std::string& line : c.logLacks) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << LogTail(log);
}

}  // namespace jex::test
#endif
