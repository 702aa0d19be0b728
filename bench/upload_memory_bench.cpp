// Memory of an upload: how much the process grows while PrintFile sends a large
// job, for a plain job (header and G-code) and an encrypted 3w job, each of
// 100 MB and 1 GB, with the log off. The printer is a bare pseudo-terminal
// drained by a thread of this process that keeps nothing of what it reads, so
// every byte of growth is the library's. The growth is the peak resident set
// during the upload (VmHWM, reset through /proc/self/clear_refs when the upload
// command reaches the printer) less the resident set before PrintFile; the
// preparation before the upload (the rewrite of the job file, the 3w
// container) has its own peak, shown apart.
// Goal: at most 32 MiB of growth during the preparation and during the upload,
// whatever the job's size.
//
// Usage: upload_memory_bench [megabytes...]   (default: 100 1024)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jexserial/jexserial.h>
#include "support/draining_printer.h"
#include "support/printer_rig.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace {

using jex::test::PrinterRig;
using jex::test::PtyPair;

constexpr double kGoalMiB = 32.0;

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == std::string(name) + ":") {
      long kib = -1;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return -1;
}

// Sets the peak resident set back to the current one (Linux 4.0 and later).
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }

struct Figures {
  bool ok = false;
  double prepMiB = 0, uploadMiB = 0, uploadOwnMiB = 0;
};

Figures Measure(const std::string& kind, double megabytes) {
  Figures figures;
  PrinterRig rig(kind);
  rig.RewriteConfig("<psk3dx:debug>1</psk3dx:debug>", "");
  PtyPair pty;
  std::filesystem::remove(rig.devicePath());
  std::filesystem::create_symlink(pty.slavePath(), rig.devicePath());
  // When the upload command arrives, the preparation's peak is noted and the
  // upload's starts.
  std::atomic<long> prepPeak{-1}, uploadStart{-1};
  std::atomic<bool> peakReset{false};
  jex::test::DrainingPrinter printer(pty, [&] {
    prepPeak = StatusKiB("VmHWM");
    uploadStart = StatusKiB("VmRSS");
    peakReset = ResetPeak();
    return false;
  });

  void* context = nullptr;
  if (InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context) != 0) {
    std::fprintf(stderr, "upload_memory_bench: InitializePrint failed\n");
    return figures;
  }
  std::u16string path;
  {
    std::string job = jex::test::SampleJobOfSize(static_cast<size_t>(megabytes * 1048576.0));
    path = rig.WriteJob("job.gcode", job);
  }  // the job text is given back before the measurement starts
  const long before = StatusKiB("VmRSS");
  ResetPeak();
  PrintFile(reinterpret_cast<jex_wchar*>(path.data()), W(u""), W(u""), 1, nullptr, &context);
  const long uploadPeak = StatusKiB("VmHWM");
  Cleanup(W(u""), W(u""), 0, &context);
  if (!printer.sawUpload() || !peakReset) {
    std::fprintf(stderr, "upload_memory_bench: %s\n",
                 printer.sawUpload() ? "the peak resident set cannot be reset here" : "no upload arrived");
    return figures;
  }
  figures.ok = true;
  figures.prepMiB = double(prepPeak - before) / 1024.0;
  figures.uploadMiB = double(uploadPeak - before) / 1024.0;
  figures.uploadOwnMiB = double(uploadPeak - uploadStart) / 1024.0;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {100, 1024};
  bool within = true;
  std::printf("process growth during the preparation and the upload, log off (goal <= %.0f MiB)\n", kGoalMiB);
  for (const char* kind : {"plain", "encoding"}) {
    for (double megabytes : sizes) {
      const Figures f = Measure(kind, megabytes);
      if (!f.ok) return 1;
      const bool prepGood = f.prepMiB <= kGoalMiB;
      const bool uploadGood = f.uploadMiB <= kGoalMiB;
      within = within && prepGood && uploadGood;
      std::printf("  %-8s %6.0f MB job: preparation %+7.1f MiB %s, upload %+7.1f MiB %s  (of it new in the "
                  "upload %+6.1f MiB)\n",
                  kind, megabytes, f.prepMiB, prepGood ? "within" : "BEYOND", f.uploadMiB,
                  uploadGood ? "within" : "BEYOND", f.uploadOwnMiB);
    }
  }
  std::printf("preparation and upload memory: %s\n", within ? "within goal" : "BEYOND GOAL");
  return 0;
}
