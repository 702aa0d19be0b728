// The cost of a WriteLog call, which the upload makes several times per packet:
// with no output on (no log file, no debug output), with the debug switch on but
// nothing receiving the debug output, and with a log file open, beside the
// baselines of the same run: an empty call through a function pointer, and one
// write() of the finished entry's bytes. Also the stack a call takes (with a
// short message and with one of 32767 characters), found by filling a thread's
// stack with a pattern and looking how far the call overwrote it.
//
// Usage: log_bench [calls]
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"

namespace {

namespace fs = std::filesystem;

double NanosecondsPerCall(long calls, const std::function<void()>& call) {
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) call();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / static_cast<double>(calls));
  }
  return best;
}

// The line the upload writes for every packet.
void PacketLine(int32_t packet) { jex::WriteLog("PrintFile() Send JEX Buffer: nIndex: 0x%08X\n", packet); }

void (*volatile emptyCall)(int32_t) = [](int32_t) {};

constexpr size_t kStackBytes = 1 << 20;
constexpr unsigned char kPattern = 0xA5;

struct StackProbe {
  std::function<void()> work;
};

void* RunProbe(void* probe) {
  static_cast<StackProbe*>(probe)->work();
  return nullptr;
}

// Bytes of stack `work` used on a thread of its own (the stack grows down).
size_t StackUse(const std::function<void()>& work) {
  std::vector<unsigned char> stack(kStackBytes, kPattern);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), stack.size());
  StackProbe probe{work};
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunProbe, &probe) != 0) return 0;
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == kPattern) ++untouched;
  return stack.size() - untouched;
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 2000000;
  const fs::path dir = fs::temp_directory_path() / ("jex-log-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  unsetenv("JEX_DEBUG_OUTPUT");

  const double empty = NanosecondsPerCall(calls, [] { emptyCall(1); });
  jex::ResetDiagnosticLogForTesting();
  const double off = NanosecondsPerCall(calls, [] { PacketLine(1); });
  jex::debugEnabled = 1;
  const double debugNobody = NanosecondsPerCall(calls, [] { PacketLine(1); });
  jex::debugEnabled = 0;

  const std::u16string logPath = (dir / "bench.log").u16string();
  if (!jex::OpenLogFile(logPath.c_str())) {
    std::fprintf(stderr, "log_bench: cannot open %s\n", (dir / "bench.log").c_str());
    return 1;
  }
  const long fileCalls = calls / 10;
  const double toFile = NanosecondsPerCall(fileCalls, [] { PacketLine(1); });
  const int raw = open((dir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::u16string entry = u"09:05:03.007 PrintFile() Send JEX Buffer: nIndex: 0x00000001\n";
  const double rawWrite = NanosecondsPerCall(fileCalls, [&] {
    if (write(raw, entry.data(), entry.size() * 2) < 0) std::abort();
  });
  close(raw);

  const size_t stackShort = StackUse([] { PacketLine(1); });
  const std::u16string longText(32767, u'x');
  const size_t stackLong = StackUse([&] { jex::WriteLog("PrintFile() Buffer: %s\n", longText); });
  jex::ResetDiagnosticLogForTesting();
  fs::remove_all(dir);

  std::printf("WriteLog of the per-packet line, %ld calls (best of 3):\n", calls);
  std::printf("  no output on:                    %7.1f ns a call, %5.2f times an empty call (%.1f ns)\n", off,
              off / empty, empty);
  std::printf("  debug on, nothing receives it:   %7.1f ns a call, %5.2f times an empty call\n", debugNobody,
              debugNobody / empty);
  std::printf("  log file open:                   %7.1f ns a call, %5.2f times one write() of the entry (%.1f ns)\n",
              toFile, toFile / rawWrite, rawWrite);
  std::printf("Stack of one WriteLog call with the log file open:\n");
  std::printf("  short message:                   %7zu bytes\n", stackShort);
  std::printf("  message of 32767 characters:     %7zu bytes\n", stackLong);
  return 0;
}
