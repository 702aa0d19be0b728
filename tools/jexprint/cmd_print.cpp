// `jexprint print`: one job, from opening the printer to the printer's final
// state. The upload runs on its own thread (PrintFile returns when it ends);
// this thread draws the progress and answers Ctrl-C with the cancel query.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

#include "capability_summary.h"
#include "commands.h"
#include "host_system.h"
#include "hresult_text.h"
#include "interrupt_flag.h"
#include "job_status_text.h"
#include "printer_open.h"
#include "progress_text.h"
#include "through_server.h"
#include "utf16_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace jexprint {

namespace {

// The path buffer PrintFile rewrites: 260 units, as the framework gives it.
constexpr std::size_t kJobPathUnits = 260;
constexpr int kUnreachableLimit = 5;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A private folder with a copy of the job: the library rewrites the job in
// place and writes its scratch and container files beside it.
struct ScratchCopy {
  std::string folder;
  std::string job;
  bool keep = false;
  ~ScratchCopy() {
    std::error_code ec;
    if (!folder.empty() && !keep) fs::remove_all(folder, ec);
  }
};

bool MakeScratchCopy(const std::string& job, ScratchCopy& scratch, std::string& error) {
  scratch.folder = MakeTempDir("jexprint-job-");
  if (scratch.folder.empty()) {
    error = "cannot create a private folder for the job";
    return false;
  }
  std::string name = fs::path(job).filename().string();
  for (auto& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == '\\') ch = '_';
  if (name.size() > 64) name = name.substr(name.size() - 64);
  scratch.job = (fs::path(scratch.folder) / name).string();
  std::error_code ec;
  if (!fs::copy_file(job, scratch.job, fs::copy_options::overwrite_existing, ec)) {
    error = "cannot copy the job into '" + scratch.folder + "': " + ec.message();
    return false;
  }
  return true;
}

class ProgressPrinter {
 public:
  explicit ProgressPrinter(Streams io) : io_(io) {}
  void Show(uint64_t sent, uint64_t total, double seconds, bool final) {
    if (total == 0) return;
    const int step = static_cast<int>(sent * 4 / total);  // quarters, for logs and pipes
    if (io_.interactive) {
      io_.out << "\r" << FormatProgress(sent, total, seconds) << "   " << (final ? "\n" : "") << std::flush;
    } else if (step > lastStep_ || (final && sent != lastShown_)) {
      // Quarters, and the end unless the last line already showed it.
      io_.out << FormatProgress(sent, total, seconds) << "\n" << std::flush;
      lastShown_ = sent;
    }
    lastStep_ = step;
  }

 private:
  Streams io_;
  int lastStep_ = -1;
  uint64_t lastShown_ = UINT64_MAX;
};

}  // namespace

int RunPrint(const CommonOptions& common, const PrintOptions& options, Streams io) {
  if (const auto code = PrintThroughServer(common, options, io)) return *code;
  {
    std::ifstream probe(options.job, std::ios::binary);
    std::error_code ec;
    if (!probe || fs::is_directory(options.job, ec)) {
      io.err << "jexprint: cannot read the job file '" << options.job << "'\n";
      return kExitJobFile;
    }
  }
  ScratchCopy scratch;
  scratch.keep = options.keepScratch;
  std::string error;
  if (!MakeScratchCopy(options.job, scratch, error)) {
    io.err << "jexprint: " << error << "\n";
    return kExitFailure;
  }
  const WideText widePath = ToWide(scratch.job);
  if (widePath.size() >= kJobPathUnits - 8) {
    io.err << "jexprint: the private copy's path '" << scratch.job << "' is too long for the library\n";
    return kExitFailure;
  }
  std::vector<jex_wchar> pathBuffer(kJobPathUnits, 0);
  std::copy(widePath.begin(), widePath.end(), pathBuffer.begin());

  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  if (const int code = OpenPrinter(session, options.printer, io); code != kExitOk) return code;
  io.out << "Printer on port " << options.printer.port << " is ready.\n";

  // The capabilities query merges the loaded cartridges into the printer's
  // settings, which the job preparation then uses.
  const QueryAnswer capabilities = session.Query(kKeyCapabilities);
  if (capabilities.hr == kS_OK && !capabilities.text.empty())
    io.out << "Loaded material:\n" << FormatCapabilitySummary(SummarizeCapabilities(capabilities.text));
  else
    io.out << "(the printer's cartridges could not be read; the job uses the catalogue's settings)\n";

  InterruptScope interrupts;
  bool cancelled = false;
  auto cancel = [&] {
    if (cancelled) return;
    cancelled = true;
    if (io.interactive) io.out << "\n";
    io.out << "Ctrl-C: sending the cancel query to the printer..." << std::endl;
    const QueryAnswer answer = session.Query(kKeyJobCancel);
    io.out << "Cancel sent; the answer: " << CancelAnswerForPeople(answer.text) << std::endl;
  };

  io.out << "Sending " << options.job << " ..." << std::endl;
  std::atomic<bool> uploadDone{false};
  int32_t printResult = 0;
  const auto start = Clock::now();
  std::thread upload([&] {
    printResult = session.PrintFile(pathBuffer.data(), 1);
    uploadDone = true;
  });
  ProgressPrinter progress(io);
  uint64_t sent = 0, total = 0;
  while (!uploadDone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (InterruptScope::interrupted()) cancel();
    if (session.Progress(sent, total)) progress.Show(sent, total, SecondsSince(start), false);
  }
  upload.join();
  const bool haveProgress = session.Progress(sent, total);
  if (haveProgress) progress.Show(sent, total, SecondsSince(start), true);

  if (printResult != kS_OK) {
    io.err << "jexprint: the library could not print the job: " << DescribeHresult(printResult) << "\n";
    return printResult == kE_INSUFFICIENT_BUFFER ? kExitNotSent : kExitFailure;
  }
  if (haveProgress && total == 0) {
    if (cancelled) return kExitCancelled;
    io.err << "jexprint: the job was not sent: the library could not prepare it. For models with encrypted "
              "jobs the job key setting 'jex3djobkey' must be in SYSTEM\\CurrentControlSet\\Control\\Print of "
              "the device tree; the diagnostic log names the failing step.\n";
    return kExitNotSent;
  }
  if (haveProgress && sent < total) {
    if (cancelled) {
      io.out << "The upload was cancelled after " << FormatBytes(sent) << " of " << FormatBytes(total) << ".\n";
      return kExitCancelled;
    }
    io.err << "jexprint: the upload stopped after " << FormatBytes(sent) << " of " << FormatBytes(total)
           << ": the printer refused the job or stopped answering.\n";
    return kExitUploadFailed;
  }
  if (cancelled) {
    // A cancel during the upload only marks the job; the upload goes on to
    // its end. Now that the printer has the job, ask it to stop.
    const QueryAnswer again = session.Query(kKeyJobCancel);
    io.out << "The upload had gone through; cancel sent again, the answer: " << CancelAnswerForPeople(again.text)
           << std::endl;
  }
  io.out << "Job sent in " << static_cast<int>(SecondsSince(start) + 0.5) << " s; following the printer." << std::endl;

  // The printer's state until it reports the end of the job.
  std::string last;
  int unreachable = 0;
  const auto waitStart = Clock::now();
  while (true) {
    if (InterruptScope::interrupted()) cancel();
    const QueryAnswer answer = session.Query(kKeyJobStatus);
    const JobPhase phase = answer.hr == kS_OK ? ClassifyJobStatus(answer.text) : JobPhase::Unreachable;
    if (answer.text != last) {
      io.out << "Printer: " << JobStatusForPeople(answer.text) << std::endl;
      last = answer.text;
    }
    unreachable = phase == JobPhase::Unreachable ? unreachable + 1 : 0;
    if (phase == JobPhase::Completed) {
      if (cancelled) {
        io.out << "The job was cancelled.\n";
        return kExitCancelled;
      }
      io.out << "The job is printed.\n";
      return kExitOk;
    }
    if (phase == JobPhase::Failed) {
      io.err << "jexprint: the printer reported an error for the job: " << answer.text << "\n";
      return cancelled ? kExitCancelled : kExitPrinterError;
    }
    if (phase == JobPhase::NotStarted) {
      io.err << "jexprint: the library holds no job for the printer (" << answer.text << ")\n";
      return kExitFailure;
    }
    if (unreachable >= kUnreachableLimit) {
      io.err << "jexprint: the printer stopped answering the status query (unplugged, or its port is taken)\n";
      return kExitCommunication;
    }
    if (options.timeoutSeconds > 0 && SecondsSince(waitStart) > options.timeoutSeconds) {
      io.err << "jexprint: no final state from the printer within " << options.timeoutSeconds << " s (last: "
             << JobStatusForPeople(last) << ")\n";
      return kExitCommunication;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace jexprint
