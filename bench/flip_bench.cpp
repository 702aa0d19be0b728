// Times the in-place rewrites and the statistics scan of a generated job of
// about 100 MB of "G1 X.. Y.. E.." lines with layer comments, beside baselines
// run on the same file in the same run: sed rewriting every line, openssl's
// AES-256-ECB (when installed), and a naive line-by-line C++ flip with a string
// per line and stream I/O. Also prints the ratios to the reference timings of
// the platform notes (sed 0.76 s, naive flip 1.14 s, openssl 0.17 s) and the
// peak resident memory.
//
// Usage: flip_bench [megabytes] [directory]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gcode/coordinate_flip.h"
#include "gcode/job_container.h"
#include "gcode/job_header.h"
#include "gcode/job_statistics.h"
#include "gcode/prime_lines.h"

namespace {

namespace fs = std::filesystem;

constexpr double kReferenceSed = 0.76;
constexpr double kReferenceNaive = 1.14;
constexpr double kReferenceOpenssl = 0.17;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, each on a fresh copy of the job (the copy is not timed).
double Best(int runs, const fs::path& source, const fs::path& job, const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    fs::copy_file(source, job, fs::copy_options::overwrite_existing);
    best = std::min(best, Seconds(work));
  }
  return best;
}

void Generate(const fs::path& path, size_t megabytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror("flip_bench: cannot create the job");
    std::exit(1);
  }
  std::mt19937 random(42);
  std::uniform_real_distribution<double> coordinate(20.0, 180.0);
  std::string text;
  text += ";generated job\nG28\nG1 X10 Y5 F3000\nG1 X190 Y5 E15\n";
  const size_t target = megabytes * 1000 * 1000;
  size_t written = 0;
  double e = 0.0;
  char line[96];
  for (int layer = 0; written < target; ++layer) {
    int n = std::snprintf(line, sizeof line, ";(layer %d)\nG1 Z%.2f F600\n", layer, 0.2 * (layer + 1));
    text.append(line, static_cast<size_t>(n));
    for (int i = 0; i < 2000; ++i) {
      e += 0.0371;
      n = std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f E%.5f\n", coordinate(random), coordinate(random), e);
      text.append(line, static_cast<size_t>(n));
    }
    std::fwrite(text.data(), 1, text.size(), out);
    written += text.size();
    text.clear();
  }
  std::fclose(out);
}

// The plain approach: getline into a string, std::stof, snprintf, string
// replacement, stream output, then the copy back line by line.
void NaiveFlip(const fs::path& job, const fs::path& scratch, int skipLine, int width) {
  {
    std::ifstream in(job, std::ios::binary);
    std::ofstream out(scratch, std::ios::binary);
    std::string line;
    int number = 0;
    char buffer[64];
    auto flip = [&](std::string& l, size_t from, char letter) -> size_t {
      size_t at = l.find(letter, from);
      if (at == std::string::npos) return std::string::npos;
      std::string old = l.substr(at + 1, l.find(' ', at + 1) - at - 1);
      float value = 0.0f;
      try {
        value = std::stof(old);
      } catch (...) {
      }
      std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(static_cast<float>(width) - value));
      size_t pos = l.find(std::string(1, letter) + old);
      if (pos != std::string::npos) l.replace(pos + 1, old.size(), buffer);
      return at + 1;
    };
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (++number >= skipLine) {
        size_t x = flip(line, 0, 'X');
        flip(line, x == std::string::npos ? 0 : x, 'Y');
      }
      out << line << "\r\n";
    }
  }
  std::ifstream in(scratch, std::ios::binary);
  std::ofstream out(job, std::ios::binary | std::ios::trunc);
  std::string line;
  while (std::getline(in, line)) out << line << "\n";
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  fs::path dir;
  if (argc > 2) {
    dir = argv[2];
    fs::create_directories(dir);
  } else {
    std::string pattern = (fs::temp_directory_path() / "jex-flip-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("flip_bench: cannot make a directory");
      return 1;
    }
    dir = pattern;
  }
  const fs::path source = dir / "source.gcode";
  const fs::path job = dir / "job.gcode";
  const std::u16string jobWide = Wide(job.string());

  Generate(source, megabytes);
  const double size = static_cast<double>(fs::file_size(source)) / 1e6;
  std::printf("job: %.1f MB in %s\n", size, dir.c_str());
  // Warm the cache.
  Run("cat '" + source.string() + "' > /dev/null");

  const std::string quoted = "'" + source.string() + "'";
  const std::string other = "'" + (dir / "other.out").string() + "'";
  double sed = 1e9;
  for (int i = 0; i < 2; ++i)
    sed = std::min(sed, Seconds([&] { Run("sed -e 's/X/X/' " + quoted + " > " + other); }));
  double openssl = -1.0;
  if (Run("command -v openssl > /dev/null 2>&1")) {
    const std::string key(64, '7');  // a benchmark key of its own
    openssl = 1e9;
    for (int i = 0; i < 2; ++i)
      openssl = std::min(openssl, Seconds([&] {
                           Run("openssl enc -aes-256-ecb -K " + key + " -in " + quoted + " -out " + other);
                         }));
  }
  double naive = Best(1, source, job, [&] { NaiveFlip(job, dir / "naive.bin", 30, 200); });
  const double rssBefore = PeakResidentMegabytes();

  double flip = Best(3, source, job, [&] { jex::flipXY(30, 200, jobWide.c_str()); });
  const std::vector<jex::PrimeLineSegment> stroke = {{10, 5, 190, 5}};
  const std::vector<std::string> commands = {"G1 X10 Y5", "G1 X190 Y5"};
  double check = Best(3, source, job, [&] { jex::checkAddSkirt(30, jobWide.c_str(), stroke); });
  double remove = Best(3, source, job, [&] { jex::removePrimeLines(jobWide.c_str(), commands); });
  int32_t layers = 1;
  double filament = 0.0;
  double stats = Best(3, source, job, [&] {
    layers = 1;
    filament = 0.0;
    jex::getGCodeInfo(jobWide.c_str(), layers, filament);
  });
  double prepare = Best(3, source, job, [&] {
    jex::flipXY(30, 200, jobWide.c_str());
    if (jex::checkAddSkirt(30, jobWide.c_str(), stroke) == 0) jex::removePrimeLines(jobWide.c_str(), commands);
    int32_t l = 1;
    double f = 0.0;
    jex::getGCodeInfo(jobWide.c_str(), l, f);
  });
  // The plain job as PrintFile holds it: the file read whole, the header in
  // front, in the outgoing buffer.
  double header = Best(3, source, job, [&] {
    std::ifstream in(job, std::ios::binary);
    const auto length = static_cast<size_t>(fs::file_size(job));
    std::unique_ptr<char[]> bytes(new char[length + 1]);
    in.read(bytes.get(), static_cast<std::streamsize>(length));
    bytes[length] = 0;
    jex::GCode outgoing;
    jex::initHeader(outgoing, std::move(bytes), u"VID_6B2E&PID_0A11");
  });
  // An encoding model: the preparation, then the 3w container (header,
  // padding, AES-256 body behind the header block) with a key of the
  // benchmark's own in a device tree of its own.
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "SYSTEM/CurrentControlSet/Control/Print");
  std::ofstream(tree / "SYSTEM/CurrentControlSet/Control/Print/jex3djobkey") << "bench-key-0123456789abcdefghijkl";
  setenv("JEX_DEVICE_TREE", tree.c_str(), 1);
  bool encoded = true;
  double encode = Best(3, source, job, [&] {
    jex::flipXY(30, 200, jobWide.c_str());
    if (jex::checkAddSkirt(30, jobWide.c_str(), stroke) == 0) jex::removePrimeLines(jobWide.c_str(), commands);
    char16_t buffer[260] = {};
    jobWide.copy(buffer, jobWide.size());
    encoded = jex::doEncoding(buffer, u"VID_6B2E&PID_0B21") == 1 && encoded;
  });
  const double rss = PeakResidentMegabytes();

  std::printf("\n%-34s %8s %10s %12s %12s\n", "step", "seconds", "x sed", "x ref sed", "x ref naive");
  auto row = [&](const char* name, double s) {
    std::printf("%-34s %8.3f %10.2f %12.2f %12.2f\n", name, s, s / sed, s / kReferenceSed, s / kReferenceNaive);
  };
  row("sed -e 's/X/X/' (baseline)", sed);
  if (openssl >= 0) row("openssl enc -aes-256-ecb (baseline)", openssl);
  row("naive C++ flip (baseline)", naive);
  row("flipXY", flip);
  row("checkAddSkirt (bounds scan)", check);
  row("removePrimeLines", remove);
  row("getGCodeInfo (statistics scan)", stats);
  row("plain preparation (all four)", prepare);
  row("plain job with header in memory", header);
  row("encoded preparation and 3w file", encode);
  std::printf("\nflipXY: %.2f x naive flip measured here; target: plain preparation <= 1.5 x sed\n", flip / naive);
  std::printf("plain preparation + header: %.2f x sed (target <= 1.5)\n", (prepare + header) / sed);
  if (openssl >= 0 && encoded)
    std::printf("encoded preparation: %.2f x (1.5 x sed + openssl) (target <= 1.0)\n",
                encode / (1.5 * sed + openssl));
  if (!encoded) std::printf("encoded preparation FAILED: doEncoding did not build the 3w file\n");
  if (openssl >= 0)
    std::printf("openssl here: %.3f s, %.2f x its reference %.2f s\n", openssl, openssl / kReferenceOpenssl,
                kReferenceOpenssl);
  std::printf("statistics: %d layers, %.2f filament\n", layers, filament);
  std::printf("peak resident memory: %.1f MB after the baselines, %.1f MB in all (%.2f x the job size)\n",
              rssBefore, rss, rss / size);
  fs::remove_all(dir);
  return 0;
}
