// Scale: eight plus-series printers at once. Eight virtual printers, eight
// contexts from InitializePrint, eight host threads that each start PrintFile
// with a 1 MB job at the same moment; every printer must receive and verify its
// whole job. Prints the time until the last upload ends beside one printer's
// time for the same job alone (the baseline), and their ratio (target: at most
// 1.25; the pacing waits dominate, and no lock may be held during uploads).
//
// Usage: scale_bench [printers] [megabytes]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/supported_devices.h"
#include "jexsim/report.h"
#include <jexserial/jexserial.h>
#include "state/merged_config_cache.h"
#include "state/print_context.h"
#include "support/device_tree_fixture.h"
#include "support/printer_rig.h"
#include "support/scoped_env.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using Clock = std::chrono::steady_clock;

const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }

std::u16string PortName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "USB%03d", i + 1);
  return jex::test::U16(name);
}

// Eight (or `count`) plus-series printers in one device tree and one system
// directory, each with its own virtual printer.
class Farm {
 public:
  explicit Farm(int count)
      : tree_("JEX_DEVICE_TREE", dir_.File("devicetree")), system_("JEX_SYSTEM_DIR", dir_.File("system")) {
    if (jex::SupportedDevices().empty())
      jex::LoadSupportedDevices(JEX_SOURCE_DIR "/data/MS3DPrint/SupportDevices.xml");
    const jex::test::RigModel model = jex::test::RigModelOf("plus");
    // The sample configuration without its debug switch: no log file.
    std::string config = jex::test::ReadTextFile(JEX_SOURCE_DIR "/data/configs/plus.xml");
    const std::string debug = "<psk3dx:debug>1</psk3dx:debug>";
    if (size_t at = config.find(debug); at != std::string::npos) config.erase(at, debug.size());
    jex::test::WriteTextFile(dir_.File("system/MS3DPrint/plus.xml"), config);
    jex::test::WritePrintSetting(dir_.File("devicetree"), "jex3djobkey", jex::test::kSimJobKey);
    for (int i = 0; i < count; ++i) {
      printers_.push_back(std::make_unique<jex::test::SimPrinter>(jex::test::SimModel("plus")));
      jex::test::PrinterRegistration registration;
      registration.vidpid = model.vidpid;
      registration.hardwareId = model.hardwareId;
      registration.instance = "5&1a2b3c&0&" + std::to_string(i + 1);
      registration.parentIdPrefix = "6&2b3c4d&0&" + std::to_string(i + 1);
      registration.printerPortName = jex::test::U8(PortName(i));
      registration.comPortName = printers_.back()->devicePath();
      registration.configurationXml = "MS3DPrint\\plus.xml";
      jex::test::RegisterPrinter(dir_.File("devicetree"), registration);
    }
  }

  jex::test::SimPrinter& printer(int i) { return *printers_[static_cast<size_t>(i)]; }
  const jex::test::TempDir& dir() const { return dir_; }

 private:
  jex::test::TempDir dir_;
  jex::test::ScopedEnv tree_;
  jex::test::ScopedEnv system_;
  std::vector<std::unique_ptr<jex::test::SimPrinter>> printers_;
};

// Opens the printers 0..count-1 (each open waits a second for the printer's
// status, so they open side by side). False when one does not open.
bool OpenAll(std::vector<void*>& contexts, int count) {
  contexts.assign(static_cast<size_t>(count), nullptr);
  std::vector<int32_t> results(static_cast<size_t>(count), -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      results[size_t(i)] = InitializePrint(W(u"JEX Scale Printer"), W(PortName(i)), 1, &contexts[size_t(i)]);
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < count; ++i) {
    if (results[size_t(i)] != 0) {
      std::fprintf(stderr, "scale_bench: InitializePrint of printer %d failed: 0x%08X\n", i + 1,
                   static_cast<unsigned>(results[size_t(i)]));
      return false;
    }
  }
  return true;
}

void CloseAll(std::vector<void*>& contexts) {
  for (void*& context : contexts)
    if (context) Cleanup(W(u""), W(u""), 0, &context);
}

// Prints `job` on printers 0..count-1 at once, each from its own thread; the
// seconds from the common start until the last PrintFile returned.
double PrintAtOnce(Farm& farm, const std::vector<void*>& contexts, int count, const std::string& job) {
  std::vector<std::u16string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string path = farm.dir().File("job" + std::to_string(i + 1) + ".gcode");
    jex::test::WriteTextFile(path, job);
    paths.push_back(jex::test::U16(path));
    paths.back().resize(260, u'\0');
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<Clock::time_point> ends(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      void* context = contexts[size_t(i)];
      ++ready;
      while (!go) std::this_thread::yield();
      PrintFile(reinterpret_cast<jex_wchar*>(paths[size_t(i)].data()), W(u""), W(u""), i + 1, nullptr, &context);
      ends[size_t(i)] = Clock::now();
    });
  while (ready < count) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go = true;
  for (std::thread& thread : threads) thread.join();
  return std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) - start).count();
}

// Every printer 0..count-1 received its whole job and found it sound.
bool AllVerified(Farm& farm, int count) {
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    jex::test::SimPrinter& printer = farm.printer(i);
    printer.waitForUploadsEnded(1, std::chrono::seconds(30));
    if (!printer.lastUpload().ok()) {
      std::fprintf(stderr, "scale_bench: printer %d: %s\n", i + 1, printer.summaryJson().c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::string job = jex::test::SampleJobOfSize(static_cast<size_t>(megabytes * 1048576.0));
  jex::ClearMergedConfigsForTesting();

  // The baseline: the first printer alone.
  double single = 0;
  {
    Farm farm(1);
    std::vector<void*> contexts;
    if (!OpenAll(contexts, 1)) return 1;
    single = PrintAtOnce(farm, contexts, 1, job);
    CloseAll(contexts);
    if (!AllVerified(farm, 1)) return 1;
  }
  double together = 0;
  {
    Farm farm(count);
    std::vector<void*> contexts;
    if (!OpenAll(contexts, count)) {
      CloseAll(contexts);
      return 1;
    }
    together = PrintAtOnce(farm, contexts, count, job);
    CloseAll(contexts);
    if (!AllVerified(farm, count)) return 1;
  }
  std::printf("%d plus-series printers, a %.2f MB job each (%zu bytes of G-code)\n", count, megabytes, job.size());
  std::printf("  one printer alone   %7.3f s  (baseline)\n", single);
  std::printf("  %d printers at once  %7.3f s  ratio %.2f (target <= 1.25) %s\n", count, together,
              together / single, together / single <= 1.25 ? "(within target)" : "(OVER TARGET)");
  return 0;
}
