// The slicer's estimate of a large job: a job of about 1 GB made of a real
// PrusaSlicer job's moves repeated, with that job's own head and footer (the
// estimate sits near the end, before the settings), read three ways with a
// warm cache:
//   - the raw read of the whole file into a buffer (the baseline),
//   - the scanner fed the whole file (what an upload that feeds it pays),
//   - ReadSlicerEstimate, which reads the first 256 KiB and the last 1 MiB.
// Prints each time, the scanner's rate, and its ratio to the raw read.
//
// Usage: slicer_estimate_bench [megabytes] [runs]   (default: 1024 MB, best of 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "slicer_estimate.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the whole file in 1 MiB pieces; `use` sees each.
template <typename Use>
void ReadPieces(const std::string& path, Use use) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    use(std::string_view(buffer.data(), got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string sample = ReadAll(JEX_SOURCE_DIR "/data/jobs/real/prusaslicer-ring-relative.gcode");
  const auto footer = sample.find("; filament used [mm]");
  const auto bodyStart = sample.find("\nG1 Z");
  if (sample.empty() || footer == std::string::npos || bodyStart == std::string::npos) {
    std::fprintf(stderr, "slicer_estimate_bench: the sample job is missing or changed\n");
    return 1;
  }
  const std::string head = sample.substr(0, bodyStart + 1);
  const std::string body = sample.substr(bodyStart + 1, footer - bodyStart - 1);
  const std::string tail = sample.substr(footer);

  char folder[] = "/tmp/jex-estimate-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/large.gcode";
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    const auto wanted = static_cast<std::size_t>(megabytes) << 20;
    for (std::size_t written = head.size() + tail.size(); written < wanted; written += body.size()) out << body;
    out << tail;
  }
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  const double mb = static_cast<double>(sized.tellg()) / (1 << 20);

  double raw = 1e9, scan = 1e9, headTail = 1e9;
  std::optional<double> scanned, windowed;
  // A first read warms the cache.
  ReadPieces(path, [](std::string_view) {});
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    std::size_t sum = 0;
    ReadPieces(path, [&](std::string_view piece) { sum += static_cast<unsigned char>(piece.back()); });
    raw = std::min(raw, Seconds(start));
    if (sum == 0) std::printf(" ");

    start = Clock::now();
    jexprint::SlicerEstimateScanner scanner;
    ReadPieces(path, [&](std::string_view piece) { scanner.Feed(piece); });
    scanned = scanner.Result().printSeconds;
    scan = std::min(scan, Seconds(start));

    start = Clock::now();
    std::string error;
    const auto estimate = jexprint::ReadSlicerEstimate(path, error);
    windowed = estimate ? estimate->printSeconds : std::nullopt;
    headTail = std::min(headTail, Seconds(start));
  }
  std::remove(path.c_str());
  rmdir(folder);

  std::printf("job: %.0f MB of a real PrusaSlicer job's moves; estimate %s (whole scan) and %s (head and tail)\n", mb,
              scanned ? std::to_string(*scanned).c_str() : "none",
              windowed ? std::to_string(*windowed).c_str() : "none");
  std::printf("raw read of the whole file:   %8.3f s  (%6.0f MB/s)\n", raw, mb / raw);
  std::printf("scanner over the whole file:  %8.3f s  (%6.0f MB/s), %.2f x the raw read\n", scan, mb / scan,
              scan / raw);
  std::printf("head and tail only:           %8.4f s\n", headTail);
  return scanned && windowed && *scanned == *windowed ? 0 : 1;
}
