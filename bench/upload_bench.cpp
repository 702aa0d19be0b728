// Upload throughput: a plain job of about 20 MB printed through InitializePrint,
// PrintFile and Cleanup to the virtual printer on a pseudo-terminal (a plain
// model that answers every packet and paces nothing), with the diagnostic log
// off and on, beside the same bytes (upload command, packets, finish command)
// written raw into a fresh pseudo-terminal of the same kind, drained by the same
// virtual printer. The upload window runs from the printer's framing of the
// upload command to its framing of the last packet, so the job preparation is
// not in it (its time is printed apart). Prints each window, its ratio to the
// raw window (goal: at most 1.2 with the log off), and the CPU time the
// library's thread spends per MB inside the window.
//
// Usage: upload_bench [megabytes] [runs]   (default: 20 MB, best of 5; the
// pseudo-terminal's pace varies from run to run on a busy machine)
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jexsim/report.h"
#include "jexsim/settings.h"
#include "link/upload_packets.h"
#include <jexserial/jexserial.h>
#include "support/printer_rig.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr double kGoalRatio = 1.2;

using Clock = std::chrono::steady_clock;
using jex::test::PrinterRig;

double ThreadCpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Watches the printer's trace: when the upload command and each packet were
// framed, and the CPU clock of the sending thread at those moments.
struct UploadWindow {
  std::mutex mutex;
  Clock::time_point start{}, end{};
  double cpuStart = 0, cpuEnd = 0;
  bool started = false;
  std::atomic<bool> haveClock{false};
  clockid_t senderClock{};

  void watch(clockid_t sender) {
    senderClock = sender;
    haveClock = true;
  }
  void onTrace(std::string_view line) {
    const bool command = line.rfind("< JEXv3/upload=", 0) == 0;
    const bool packet = line.rfind("< packet ", 0) == 0;
    if (!command && !packet) return;
    const Clock::time_point now = Clock::now();
    const double cpu = haveClock ? ThreadCpuSeconds(senderClock) : 0.0;
    std::lock_guard lock(mutex);
    if (command) {
      start = now;
      cpuStart = cpu;
      started = true;
    } else if (started) {
      end = now;
      cpuEnd = cpu;
    }
  }
  double seconds() const { return std::chrono::duration<double>(end - start).count(); }
  double cpuSeconds() const { return cpuEnd - cpuStart; }
};

jex::sim::Settings PrinterSettings(const std::shared_ptr<UploadWindow>& window, bool keepPayload) {
  jex::sim::Settings settings = jex::test::SimModel("plain");
  settings.plainAnswersPackets = true;
  settings.keepPayload = keepPayload;
  settings.trace = [window](std::string_view line) { window->onTrace(line); };
  return settings;
}

const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }

struct LibraryRun {
  bool ok = false;
  double window = 0, cpu = 0, printFile = 0;
  std::vector<uint8_t> payload;  // the job bytes as uploaded
};

LibraryRun PrintThroughLibrary(const std::string& job, bool logOn, bool keepPayload) {
  auto window = std::make_shared<UploadWindow>();
  LibraryRun run;
  PrinterRig rig("plain", PrinterSettings(window, keepPayload));
  if (!logOn) {
    // Without the debug switch no log file is opened.
    rig.RewriteConfig("<psk3dx:debug>1</psk3dx:debug>", "");
  }
  void* context = nullptr;
  if (InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context) != 0) {
    std::fprintf(stderr, "upload_bench: InitializePrint failed\n");
    return run;
  }
  std::u16string path = rig.WriteJob("job.gcode", job);
  clockid_t self{};
  pthread_getcpuclockid(pthread_self(), &self);
  window->watch(self);
  const Clock::time_point begin = Clock::now();
  PrintFile(reinterpret_cast<jex_wchar*>(path.data()), W(u""), W(u""), 1, nullptr, &context);
  run.printFile = std::chrono::duration<double>(Clock::now() - begin).count();
  Cleanup(W(u""), W(u""), 0, &context);
  rig.sim().waitForUploadsEnded(1, std::chrono::seconds(60));
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  run.ok = upload.ok();
  if (!run.ok) std::fprintf(stderr, "upload_bench: the printer saw %s\n", rig.sim().summaryJson().c_str());
  std::lock_guard lock(window->mutex);
  run.window = window->seconds();
  run.cpu = window->cpuSeconds();
  run.payload = upload.payload;
  return run;
}

// The writes of an upload of `payload`: the upload command, each packet, the
// finish command.
std::vector<std::vector<uint8_t>> WireWrites(const std::vector<uint8_t>& payload) {
  std::vector<std::vector<uint8_t>> writes;
  char command[jex::kCommandCapacity];
  const uint32_t length = jex::FormatUploadCommand(command, static_cast<uint32_t>(payload.size()));
  writes.emplace_back(command, command + length);
  std::vector<unsigned char> packet(jex::kChannelBufferBytes);
  size_t offset = 0;
  for (uint32_t index = 0;; ++index) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(jex::kPacketSize, payload.size() - offset));
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), n, packet.begin() + jex::kPacketHeaderBytes);
    const uint32_t size = jex::FramePacket(packet.data(), index, n);
    writes.emplace_back(packet.begin(), packet.begin() + size);
    offset += n;
    if (n < jex::kPacketSize) break;
  }
  writes.emplace_back(jex::kUploadDidFinish, jex::kUploadDidFinish + 21);
  return writes;
}

struct RawRun {
  bool ok = false;
  double window = 0, cpu = 0;
};

// The same bytes written with one write() per command or packet.
RawRun WriteRaw(const std::vector<uint8_t>& payload) {
  const std::vector<std::vector<uint8_t>> writes = WireWrites(payload);
  auto window = std::make_shared<UploadWindow>();
  jex::test::SimPrinter sim(PrinterSettings(window, false));
  RawRun run;
  const int fd = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::perror("upload_bench: cannot open the terminal");
    return run;
  }
  termios mode{};
  tcgetattr(fd, &mode);
  cfmakeraw(&mode);
  cfsetspeed(&mode, B115200);
  tcsetattr(fd, TCSANOW, &mode);
  clockid_t self{};
  pthread_getcpuclockid(pthread_self(), &self);
  window->watch(self);

  bool sent = true;
  for (const std::vector<uint8_t>& bytes : writes) {
    for (size_t at = 0; sent && at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      sent = n > 0;
      if (sent) at += static_cast<size_t>(n);
    }
  }
  sim.waitForUploadsEnded(1, std::chrono::seconds(60));
  ::close(fd);
  run.ok = sent && sim.lastUpload().end == jex::sim::UploadEnd::Finished && sim.lastUpload().errors.empty();
  if (!run.ok) std::fprintf(stderr, "upload_bench: raw upload: %s\n", sim.summaryJson().c_str());
  std::lock_guard lock(window->mutex);
  run.window = window->seconds();
  run.cpu = window->cpuSeconds();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string job = jex::test::SampleJobOfSize(static_cast<size_t>(megabytes * 1048576.0));

  const LibraryRun first = PrintThroughLibrary(job, false, true);
  if (!first.ok) return 1;
  const double mb = double(first.payload.size()) / 1048576.0;

  RawRun raw{true, 1e9, 0};
  LibraryRun off = first, on{true, 1e9, 0, 0, {}};
  for (int i = 0; i < runs; ++i) {
    const RawRun r = WriteRaw(first.payload);
    if (!r.ok) return 1;
    if (r.window < raw.window) raw = r;
    if (i > 0) {
      const LibraryRun l = PrintThroughLibrary(job, false, false);
      if (!l.ok) return 1;
      if (l.window < off.window) off = l;
    }
    const LibraryRun l = PrintThroughLibrary(job, true, false);
    if (!l.ok) return 1;
    if (l.window < on.window) on = l;
  }

  std::printf("upload of %.1f MB (%zu packets of 8192 bytes), best of %d\n", mb, first.payload.size() / 8192 + 1,
              runs);
  std::printf("  raw writes          %7.3f s  %7.1f MB/s  (baseline)\n", raw.window, mb / raw.window);
  std::printf("  library, log off    %7.3f s  %7.1f MB/s  ratio %.2f (goal <= %.2f)  CPU %.1f ms/MB\n", off.window,
              mb / off.window, off.window / raw.window, kGoalRatio, off.cpu * 1000.0 / mb);
  std::printf("  library, log on     %7.3f s  %7.1f MB/s  ratio %.2f  CPU %.1f ms/MB\n", on.window, mb / on.window,
              on.window / raw.window, on.cpu * 1000.0 / mb);
  std::printf("  raw writer's CPU    %.1f ms/MB\n", raw.cpu * 1000.0 / mb);
  std::printf("  whole PrintFile, log off %.3f s (preparation and upload), ratio to raw %.2f\n", off.printFile,
              off.printFile / raw.window);
  std::printf("upload ratio log off: %.2f, goal <= %.2f: %s\n", off.window / raw.window, kGoalRatio,
              off.window / raw.window <= kGoalRatio ? "within" : "BEYOND");
  return 0;
}
