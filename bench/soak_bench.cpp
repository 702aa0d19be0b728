// Endurance run: jobs back to back through the exported functions on the
// virtual printer of every model kind, for SOAK_MINUTES (default 5), with a
// printer fault every SOAK_FAULT_EVERY jobs (default 5). Each job opens the
// printer, asks for the capabilities every third job, prints a small job, asks
// for the job status and closes the printer.
//
// Prints the jobs, the faults tried, the bytes the printers received, the
// failures, the resident memory, descriptors and threads at the start (after
// one warm-up job per kind) and at the end, and the longest call of each
// export. Exits with 1 on a lost or corrupted job, a failed call, a descriptor
// or thread left behind, or resident memory grown by more than SOAK_RSS_KB
// (default 8192).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jexsim/settings.h"
#include <jexserial/jexserial.h>
#include "api/hresult.h"
#include "state/print_context.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using Clock = std::chrono::steady_clock;
using jex::sim::Event;
using jex::sim::FaultKind;
using jex::S_OK;
using jex::test::PrinterRig;

const char* const kKinds[] = {"plain", "duo", "encoding", "professional", "plus", "super"};
constexpr int kJobsPerPrinter = 5;

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end && *end == 0 && value > 0) ? value : fallback;
}

int CountEntries(const char* directory) {
  int count = 0;
  if (DIR* dir = ::opendir(directory)) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Resources {
  long residentKb = 0;
  int descriptors = 0;  // the listing's own descriptor included, as at every count
  int threads = 0;
  static Resources Take() { return {ResidentKb(), CountEntries("/proc/self/fd"), CountEntries("/proc/self/task")}; }
};

const jex_wchar* W(const std::u16string& text) { return reinterpret_cast<const jex_wchar*>(text.c_str()); }
const jex_wchar* W(const char16_t* text) { return reinterpret_cast<const jex_wchar*>(text); }

// A printer fault and what it must do to the job.
struct SoakFault {
  const char* name;
  std::function<void(jex::sim::Settings&)> apply;
  bool jobArrives;  // the printer still gets the whole job
};

jex::sim::Fault MakeFault(FaultKind kind, Event at, std::string text = {}, int64_t packet = -1) {
  jex::sim::Fault fault;
  fault.kind = kind;
  fault.at = at;
  fault.text = std::move(text);
  fault.packet = packet;
  return fault;
}

std::vector<SoakFault> Faults() {
  return {
      {"refused with E5", [](jex::sim::Settings& s) { s.faults = {MakeFault(FaultKind::Reply, Event::Packet, "E5", 0)}; },
       false},
      {"garbage line before every reply",
       [](jex::sim::Settings& s) { s.faults = {MakeFault(FaultKind::Garbage, Event::Any, "#~\n")}; }, true},
      {"replies in one-byte pieces", [](jex::sim::Settings& s) { s.oneBytePieces = true; }, true},
      {"replies split in two",
       [](jex::sim::Settings& s) {
         s.splitAfter = 1;
         s.pieceGapMs = 20;
       },
       true},
      {"noise before the cartridge reply",
       [](jex::sim::Settings& s) { s.faults = {MakeFault(FaultKind::Garbage, Event::CartridgeQuery, "\x7F")}; }, true},
  };
}

// Undoes every change a fault makes.
void Heal(jex::sim::Settings& s) {
  s.faults.clear();
  s.oneBytePieces = false;
  s.splitAfter = 0;
  s.pieceGapMs = 1;
}

struct Figures {
  long jobs = 0;
  long faults = 0;
  unsigned long long bytes = 0;
  long failures = 0;
  std::map<std::string, double> maxCallMs;
};

template <class Call>
int32_t Timed(Figures& figures, const std::string& name, Call call) {
  const Clock::time_point start = Clock::now();
  const int32_t result = call();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  double& longest = figures.maxCallMs[name];
  longest = std::max(longest, ms);
  return result;
}

void Fail(Figures& figures, const std::string& kind, long job, const std::string& what) {
  ++figures.failures;
  std::fprintf(stderr, "soak: %s job %ld: %s\n", kind.c_str(), job, what.c_str());
}

// One job on the rig's printer; `fault` is null for a job without one.
void RunJob(PrinterRig& rig, const std::string& kind, const SoakFault* fault, bool askCapabilities, Figures& figures) {
  const long job = ++figures.jobs;
  if (fault) {
    ++figures.faults;
    rig.sim().change(fault->apply);
  }
  const unsigned uploadsBefore = static_cast<unsigned>(rig.sim().uploads().size());
  const unsigned endedBefore = rig.sim().counters().uploadsEnded;

  void* context = nullptr;
  const int32_t opened = Timed(figures, "InitializePrint", [&] {
    return InitializePrint(W(rig.printerName()), W(rig.portName()), static_cast<int32_t>(job), &context);
  });
  if (opened != S_OK || !context) {
    Fail(figures, kind, job, "InitializePrint gave " + std::to_string(opened));
    rig.sim().change(Heal);
    return;
  }

  if (askCapabilities) {
    std::u16string output(65536, u'\0');
    uint32_t capacity = 65536;
    const int32_t result = Timed(figures, "Query capabilities", [&] {
      return Query(W(u"\\Printer.3DPrint:GetDeviceCapabilities"), W(u""), reinterpret_cast<jex_wchar*>(output.data()),
                   &capacity, &context);
    });
    // A failed cartridge query answers from the cache, which a new printer
    // does not have yet: only a fault-free query must bring a text.
    if (result != S_OK || (!fault && output[0] == 0))
      Fail(figures, kind, job, "capabilities gave " + std::to_string(result));
  }

  const std::string name = "job" + std::to_string(job) + ".gcode";
  std::u16string jobPath = rig.WriteJob(name, jex::test::SampleJob(2 + static_cast<int>(job % 7)));
  const std::string printName = fault ? std::string("PrintFile, ") + fault->name : std::string("PrintFile");
  const int32_t printed = Timed(figures, printName, [&] {
    return PrintFile(reinterpret_cast<jex_wchar*>(jobPath.data()), W(u"soak"), W(u"soak"), static_cast<int32_t>(job),
                     nullptr, &context);
  });
  if (printed != S_OK) Fail(figures, kind, job, "PrintFile gave " + std::to_string(printed));
  const int32_t state = static_cast<jex::PrintContext*>(context)->jobState.load();
  if (state != jex::JobEnded) Fail(figures, kind, job, "jobState " + std::to_string(state) + " after the job");

  // The printer's view of the job, once it has taken in what the host sent
  // (a model that is not waited for is still reading when PrintFile returns).
  const bool arrives = !fault || fault->jobArrives;
  if (!rig.sim().waitForUploadsEnded(endedBefore + 1, std::chrono::seconds(5)))
    Fail(figures, kind, job, "the printer never saw the upload end");
  const std::vector<jex::sim::UploadReport> uploads = rig.sim().uploads();
  if (uploads.size() != uploadsBefore + 1) {
    Fail(figures, kind, job, "the printer saw " + std::to_string(uploads.size() - uploadsBefore) + " uploads");
  } else {
    const jex::sim::UploadReport& upload = uploads.back();
    figures.bytes += upload.receivedBytes;
    // The job file as rewritten (the G-code, not the 3w file) is what the
    // printer must have, whole.
    const std::string rewritten = jex::test::ReadTextFile(rig.dir().File(name));
    if (arrives) {
      if (!upload.ok()) {
        std::string why = jex::sim::summaryJson(&upload, rig.sim().counters());
        for (const std::string& error : upload.errors) why += "; " + error;
        for (const std::string& error : upload.job.errors) why += "; " + error;
        Fail(figures, kind, job, "job lost or corrupted: " + why);
      } else if (upload.job.text.find(rewritten) == std::string::npos) {
        Fail(figures, kind, job, "the printer's job is not the rewritten job file");
      }
    } else if (upload.end == jex::sim::UploadEnd::Finished) {
      Fail(figures, kind, job, "a refused job was sent to its end");
    }
  }

  std::u16string status(128, u'\0');
  uint32_t capacity = 128;
  const int32_t queried = Timed(figures, "Query job status", [&] {
    return Query(W(u"\\Printer.3DPrint:JobStatus"), W(u""), reinterpret_cast<jex_wchar*>(status.data()), &capacity,
                 &context);
  });
  if (queried != S_OK || status[0] == 0) Fail(figures, kind, job, "job status gave " + std::to_string(queried));

  Timed(figures, "Cleanup", [&] { return Cleanup(W(u""), W(u""), 0, &context); });
  if (context) Fail(figures, kind, job, "Cleanup left the context");
  if (fault) rig.sim().change(Heal);
}

// A printer of `kind` that is free again after every job.
std::unique_ptr<PrinterRig> MakePrinter(const std::string& kind) {
  jex::sim::Settings settings = jex::test::SimModel(kind);
  settings.statesAfterUpload = {2, 10};
  settings.statesAfterError = {9511};
  auto rig = std::make_unique<PrinterRig>(kind, settings);
  if (rig->sim().devicePath().empty()) return nullptr;
  return rig;
}

}  // namespace

int main() {
  const long minutes = EnvNumber("SOAK_MINUTES", 5);
  const long faultEvery = EnvNumber("SOAK_FAULT_EVERY", 5);
  const long rssBoundKb = EnvNumber("SOAK_RSS_KB", 8192);
  const std::vector<SoakFault> faults = Faults();
  Figures figures;

  // One job per kind first, so that the start figures include what the first
  // use of each path allocates once.
  for (const char* kind : kKinds) {
    std::unique_ptr<PrinterRig> rig = MakePrinter(kind);
    if (!rig) {
      std::fprintf(stderr, "soak: the %s printer did not start\n", kind);
      return 1;
    }
    RunJob(*rig, kind, nullptr, true, figures);
  }
  const long warmUpFailures = figures.failures;
  figures = Figures{};
  figures.failures = warmUpFailures;
  const Resources start = Resources::Take();

  const Clock::time_point deadline = Clock::now() + std::chrono::minutes(minutes);
  size_t nextFault = 0;
  for (size_t round = 0; Clock::now() < deadline; ++round) {
    const std::string kind = kKinds[round % (sizeof kKinds / sizeof kKinds[0])];
    std::unique_ptr<PrinterRig> rig = MakePrinter(kind);
    if (!rig) {
      Fail(figures, kind, figures.jobs, "the printer did not start");
      break;
    }
    for (int i = 0; i < kJobsPerPrinter && Clock::now() < deadline; ++i) {
      const bool faulty = (figures.jobs + 1) % faultEvery == 0;
      const SoakFault* fault = faulty ? &faults[nextFault++ % faults.size()] : nullptr;
      RunJob(*rig, kind, fault, (figures.jobs + 1) % 3 == 0, figures);
    }
  }
  const Resources end = Resources::Take();

  std::printf("soak: %ld min, %ld jobs on %zu kinds, %ld faults tried, %llu bytes received by the printers\n", minutes,
              figures.jobs, sizeof kKinds / sizeof kKinds[0], figures.faults, figures.bytes);
  std::printf("soak: failures %ld\n", figures.failures);
  std::printf("soak: resident memory %ld KiB at the start, %ld KiB at the end (%+ld KiB, bound %ld)\n", start.residentKb,
              end.residentKb, end.residentKb - start.residentKb, rssBoundKb);
  std::printf("soak: descriptors %d -> %d, threads %d -> %d\n", start.descriptors, end.descriptors, start.threads,
              end.threads);
  for (const auto& [name, ms] : figures.maxCallMs) std::printf("soak: longest %s %.0f ms\n", name.c_str(), ms);

  bool ok = figures.failures == 0;
  if (end.descriptors != start.descriptors) {
    std::printf("soak: FAIL descriptors left open\n");
    ok = false;
  }
  if (end.threads != start.threads) {
    std::printf("soak: FAIL threads left running\n");
    ok = false;
  }
  if (end.residentKb - start.residentKb > rssBoundKb) {
    std::printf("soak: FAIL resident memory grew beyond the bound\n");
    ok = false;
  }
  if (figures.failures) std::printf("soak: FAIL %ld failures (see above)\n", figures.failures);
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
