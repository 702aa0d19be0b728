// The job preparation on a generated job of about 100 MB of "G1 X.. Y.. E.."
// lines with layer comments, beside baselines run on the same file in the same
// run (best of three each): sed rewriting every line, and openssl's
// AES-256-ECB over the file.
//
// Goals, each printed with "within" or "BEYOND":
//  - plain preparation, from the PrintFile call to the upload command at the
//    printer: at most 0.6 x sed;
//  - encrypted preparation, to the upload command of the 3w file: at most
//    0.6 x (sed + openssl).
// Both are timed through the exports, with the log off, against a printer on
// a pseudo-terminal that hangs up when the upload command arrives (the upload
// itself has a benchmark of its own); best of three.
//
// Also printed: a naive C++ flip (getline, stof, snprintf, streams), each
// rewrite and scan on its own, and the cost of the number
// conversion that the flip does twice a line (reading a coordinate, writing
// the flipped one with 4 decimals): the naive way (strtof, snprintf), the C++
// library's (std::from_chars, std::to_chars) and the library's own.
//
// Usage: flip_bench [megabytes] [directory]
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gcode/coordinate_flip.h"
#include "gcode/job_preparation.h"
#include "gcode/job_statistics.h"
#include "gcode/number_text.h"
#include "gcode/prime_lines.h"

#if defined(JEX_BENCH_EXPORTS)
#include <jexserial/jexserial.h>
#include "support/draining_printer.h"
#include "support/printer_rig.h"
#include "support/pty_pair.h"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 0.6;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs, each on a fresh copy of the job (the copy is not timed).
double Best(const fs::path& source, const fs::path& job, const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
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

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The plain approach to the whole flip: getline into a string, std::stof,
// snprintf, string replacement, stream output, then the copy back line by line.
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

// The job's lines from each X word's number on, as the flip reads them.
std::vector<std::string> Coordinates(const fs::path& job, size_t count) {
  std::vector<std::string> texts;
  std::ifstream in(job, std::ios::binary);
  std::string line;
  while (texts.size() < count && std::getline(in, line)) {
    const size_t x = line.find('X');
    if (x == std::string::npos) continue;
    texts.push_back(line.substr(x + 1));
  }
  return texts;
}

// The cores this process may run on.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// Nanoseconds per coordinate read and flipped value written, best of three.
double ConversionNanoseconds(const std::vector<std::string>& texts, size_t (*convert)(const std::string&, char*)) {
  char out[128];
  size_t sink = 0;
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    best = std::min(best, Seconds([&] {
                      for (const std::string& text : texts) sink += convert(text, out);
                    }));
  }
  if (sink == 1) std::puts("");
  return best / static_cast<double>(texts.size()) * 1e9;
}

size_t NaiveConversion(const std::string& text, char* out) {
  const float value = std::strtof(text.c_str(), nullptr);
  return static_cast<size_t>(std::snprintf(out, 64, "%.4f", static_cast<double>(200.0f - value)));
}

size_t StandardConversion(const std::string& text, char* out) {
  float value = 0.0f;
  std::from_chars(text.data(), text.data() + text.size(), value);
  auto r = std::to_chars(out, out + 64, static_cast<double>(200.0f - value), std::chars_format::fixed, 4);
  return static_cast<size_t>(r.ptr - out);
}

size_t OwnConversion(const std::string& text, char* out) {
  float value = 0.0f;
  jex::ParseFloatPrefix(text.data(), text.data() + text.size(), &value);
  return jex::FormatFixed4(200.0f - value, out);
}

#if defined(JEX_BENCH_EXPORTS)
const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }

// Seconds from the PrintFile call to the upload command at the printer, for a
// copy of `source` on a printer of `kind`, best of three; -1 on failure.
double PreparationThroughExports(const std::string& kind, const fs::path& source) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    jex::test::PrinterRig rig(kind);
    rig.RewriteConfig("<psk3dx:debug>1</psk3dx:debug>", "");
    jex::test::PtyPair pty;
    fs::remove(rig.devicePath());
    fs::create_symlink(pty.slavePath(), rig.devicePath());
    std::atomic<int64_t> arrived{0};
    jex::test::DrainingPrinter printer(pty, [&] {
      arrived = Clock::now().time_since_epoch().count();
      return true;
    });
    void* context = nullptr;
    if (InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context) != 0) return -1;
    const fs::path job = rig.dir().File("job.gcode");
    fs::copy_file(source, job, fs::copy_options::overwrite_existing);
    std::u16string path = Wide(job.string());
    path.resize(260, u'\0');
    const auto start = Clock::now();
    PrintFile(reinterpret_cast<jex_wchar*>(path.data()), W(u""), W(u""), 1, nullptr, &context);
    Cleanup(W(u""), W(u""), 0, &context);
    if (!printer.sawUpload()) return -1;
    const double seconds = std::chrono::duration<double>(Clock::time_point(Clock::duration(arrived.load())) - start).count();
    best = std::min(best, seconds);
  }
  return best;
}
#endif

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
  std::printf("job: %.1f MB in %s, %d cores usable\n", size, dir.c_str(), UsableCores());
  Run("cat '" + source.string() + "' > /dev/null");  // warm the cache

  const std::string quoted = "'" + source.string() + "'";
  const std::string other = "'" + (dir / "other.out").string() + "'";
  double sed = 1e9;
  for (int i = 0; i < 3; ++i)
    sed = std::min(sed, Seconds([&] { Run("sed -e 's/X/X/' " + quoted + " > " + other); }));
  double openssl = -1.0;
  if (Run("command -v openssl > /dev/null 2>&1")) {
    const std::string key(64, '7');  // a benchmark key of its own
    openssl = 1e9;
    for (int i = 0; i < 3; ++i)
      openssl = std::min(openssl, Seconds([&] {
                           Run("openssl enc -aes-256-ecb -K " + key + " -in " + quoted + " -out " + other);
                         }));
  }
  fs::remove(dir / "other.out");

  fs::copy_file(source, job, fs::copy_options::overwrite_existing);
  const double naiveFlip = Seconds([&] { NaiveFlip(job, dir / "naive.bin", 30, 200); });
  fs::remove(dir / "naive.bin");

  // Each step on its own.
  const double flip = Best(source, job, [&] { jex::flipXY(30, 200, jobWide.c_str()); });
  const std::vector<jex::PrimeLineSegment> stroke = {{10, 5, 190, 5}};
  const std::vector<std::string> commands = {"G1 X10 Y5", "G1 X190 Y5"};
  const double check = Best(source, job, [&] { jex::checkAddSkirt(30, jobWide.c_str(), stroke); });
  const double remove = Best(source, job, [&] { jex::removePrimeLines(jobWide.c_str(), commands); });
  // The whole preparation in this process, as PrintFile runs it, with the
  // prime line kept (the job's moves stay clear of it) and with a stroke
  // across the bed that makes it remove the prime line.
  // The files it replaced are closed after the upload, outside the time.
  auto prepare = [&](const std::vector<jex::PrimeLineSegment>& segments) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      fs::copy_file(source, job, fs::copy_options::overwrite_existing);
      jex::PreparedJob held;
      best = std::min(best, Seconds([&] {
                        jex::JobPreparation preparation(jobWide.c_str());
                        preparation.flip(30, 200);
                        if (preparation.checkAddSkirt(30, segments) == 0) preparation.removePrimeLines(commands);
                        held = preparation.finish();
                      }));
    }
    return best;
  };
  const double prepared = prepare(stroke);
  const double removing = prepare({{0, 100, 300, 100}});
  int32_t layers = 1;
  double filament = 0.0;
  const double stats = Best(source, job, [&] {
    layers = 1;
    filament = 0.0;
    jex::getGCodeInfo(jobWide.c_str(), layers, filament);
  });

  std::printf("\n%-44s %8s %8s\n", "step", "seconds", "x sed");
  auto row = [&](const char* name, double s) { std::printf("%-44s %8.3f %8.2f\n", name, s, s / sed); };
  row("sed -e 's/X/X/' (baseline)", sed);
  if (openssl >= 0) row("openssl enc -aes-256-ecb (baseline)", openssl);
  row("naive C++ flip (baseline)", naiveFlip);
  row("flipXY alone", flip);
  row("checkAddSkirt alone (bounds scan)", check);
  row("removePrimeLines alone", remove);
  row("getGCodeInfo alone (statistics scan)", stats);
  row("preparation, fused, prime line kept", prepared);
  row("preparation, fused, prime line removed", removing);
  std::printf("statistics: %d layers, %.2f filament\n", layers, filament);

  const std::vector<std::string> texts = Coordinates(source, 2000000);
  const double naive = ConversionNanoseconds(texts, NaiveConversion);
  const double standard = ConversionNanoseconds(texts, StandardConversion);
  const double own = ConversionNanoseconds(texts, OwnConversion);
  std::printf("\nconversion of a coordinate (read, flip, write with 4 decimals), %zu of the job's:\n", texts.size());
  std::printf("  naive (strtof, snprintf)             %6.1f ns\n", naive);
  std::printf("  std::from_chars, std::to_chars       %6.1f ns  (%.2f x naive)\n", standard, standard / naive);
  std::printf("  the library's                        %6.1f ns  (%.2f x naive)\n", own, own / naive);

  int status = 0;
#if defined(JEX_BENCH_EXPORTS)
  const double plain = PreparationThroughExports("plain", source);
  const double encrypted = PreparationThroughExports("encoding", source);
  if (plain < 0 || encrypted < 0) {
    std::fprintf(stderr, "flip_bench: the preparation through the exports failed\n");
    status = 1;
  } else {
    const double plainRatio = plain / sed;
    std::printf("\nplain preparation, PrintFile to the upload command: %.3f s = %.2f x sed (goal <= %.1f): %s\n", plain,
                plainRatio, kGoal, plainRatio <= kGoal ? "within" : "BEYOND");
    if (openssl >= 0) {
      const double encryptedRatio = encrypted / (sed + openssl);
      std::printf("encrypted preparation, to the 3w file's upload command: %.3f s = %.2f x (sed + openssl) "
                  "(goal <= %.1f): %s\n",
                  encrypted, encryptedRatio, kGoal, encryptedRatio <= kGoal ? "within" : "BEYOND");
    }
  }
#else
  std::printf("\nthe preparation through the exports is not built here (no printer rig)\n");
#endif
  fs::remove_all(dir);
  return status;
}
