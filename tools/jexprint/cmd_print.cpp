// `jexprint print`: one job, from opening the printer to the printer's final
// state. The upload runs on its own thread (PrintFile returns when it ends);
// this thread draws the progress and, on Ctrl-C or SIGTERM, ends the upload
// and tells the printer to cancel (upload_cancel.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capability_summary.h"
#include "commands.h"
#include "hresult_text.h"
#include "interrupts.h"
#include "job_file_check.h"
#include "job_follow.h"
#include "job_key_check.h"
#include "json_lines.h"
#include "preflight_report.h"
#include "printer_open.h"
#include "private_job_copy.h"
#include "progress_display.h"
#include "progress_text.h"
#include "through_server.h"
#include "upload_cancel.h"
#include "utf16_text.h"

using Clock = std::chrono::steady_clock;

namespace jexprint {

namespace {

// The path buffer PrintFile rewrites: 260 units, as the framework gives it.
constexpr std::size_t kJobPathUnits = 260;
// One wait of the upload loop: the pause between two progress updates, and so also about the
// longest time a Ctrl-C goes unnoticed during the upload.
constexpr auto kProgressPause = std::chrono::milliseconds(100);

constexpr char kQuitNote[] =
    "interrupted again: quitting at once. The private copy of the job is removed; the printer may not have "
    "been told to cancel.";

// Uses the steady clock, so a change of the system time during a long upload does not disturb the
// elapsed seconds.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// PrintFile on a thread of its own, and a wait for its return.
class UploadThread {
 public:
  // The thread keeps using the session and the path buffer, which PrintFile rewrites, so both have
  // to outlive this object and the buffer must not be touched before Join. It also holds `this`,
  // which is why copying is deleted below.
  UploadThread(PrinterSession& session, jex_wchar* path) {
    thread_ = std::thread([this, &session, path] {
      const int32_t result = session.PrintFile(path, 1);
      // Result and flag change under one lock, so a waiter that sees done_ also finds the result
      // in place.
      std::lock_guard<std::mutex> hold(mutex_);
      result_ = result;
      done_ = true;
      ended_.notify_all();
    });
  }
  // Covers scopes left without Join: destroying a std::thread that is still joinable would end the
  // whole program.
  ~UploadThread() {
    if (thread_.joinable()) thread_.join();
  }
  UploadThread(const UploadThread&) = delete;
  UploadThread& operator=(const UploadThread&) = delete;

  // True once PrintFile has returned.
  bool WaitFor(std::chrono::milliseconds time) {
    // The predicate covers a PrintFile that returned before the wait began, and spurious wake-ups.
    // Since done_ never goes back to false, later calls return true at once.
    std::unique_lock<std::mutex> hold(mutex_);
    return ended_.wait_for(hold, time, [this] { return done_; });
  }
  // Reads result_ without the lock because join() already orders the thread's writes before this
  // line. To be called once: a second join on the same thread throws.
  int32_t Join() {
    thread_.join();
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  int32_t result_ = 0;
  std::thread thread_;
};

// For interrupts seen before the upload thread exists. The printer has received no part of the
// job, so no cancel goes to it.
int StoppedBeforeSending(Streams io) {
  io.out << "Interrupted before anything was sent; nothing to cancel.\n";
  EmitJson(io, {{"event", "cancel"}, {"uploadEnded", true}, {"sent", 0}, {"printerTold", false},
                {"reason", "nothing was sent"}});
  return CancelledExitCode();
}

}  // namespace

// Works through stages that can each end the run with their own exit code: check the file, try the
// print server, make the private copy, open the printer, compare the job with it, send, follow. No
// part of the job goes to the printer from here before UploadThread is created.
int RunPrint(const CommonOptions& common, const PrintOptions& options, Streams io) {
  // The pre-flight check reads what the job needs in the same pass.
  JobNeedsReader needsReader;
  const std::optional<JobFileFacts> checked =
      CheckJobFile(options.job, io, [&needsReader](const char* data, size_t size) { needsReader.Feed(data, size); });
  if (!checked) return kExitJobFile;
  const JobFileFacts& facts = *checked;
  for (const std::string& warning : JobTextWarnings(facts)) io.err << "jexprint: warning: " << warning << "\n";
  // A value means that the server dealt with the request and holds the exit code; without one the
  // job is printed directly from here.
  if (const auto code = PrintThroughServer(common, options, io)) return *code;
  if (!options.pool.empty()) {
    io.err << "jexprint: no print server runs on this machine; --pool names a pool of the print server\n";
    return kExitFailure;
  }
  // The interrupt flag is polled, not acted on at once: twice before the upload and then on each
  // turn of the upload loop.
  InterruptScope interrupts(kQuitNote);
  PrivateJobCopy copy;
  std::string error;
  if (!copy.Make(options.job, error)) {
    io.err << "jexprint: " << error << "\n";
    return kExitFailure;
  }
  if (options.keepScratch) copy.Keep();
  const WideText widePath = ToWide(copy.path());
  // Paths of 252 units or more are refused. The longest one accepted, 251 units, leaves 9 of the
  // 260 as zeros, which end the string and give PrintFile some room for its rewriting.
  if (widePath.size() >= kJobPathUnits - 8) {
    io.err << "jexprint: the private copy's path '" << copy.path() << "' is too long for the library\n";
    return kExitFailure;
  }
  std::vector<jex_wchar> pathBuffer(kJobPathUnits, 0);
  std::copy(widePath.begin(), widePath.end(), pathBuffer.begin());

  // Declared before the session, so it is destroyed after it: the session works through the
  // library's functions.
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  if (const int code = OpenPrinter(session, options.printer, io); code != kExitOk) return code;
  io.out << "Printer on port " << options.printer.port << " is ready.\n";
  EmitJson(io, {{"event", "printer"}, {"port", options.printer.port}, {"ready", true}});
  if (InterruptScope::interrupted()) return StoppedBeforeSending(io);

  // The capabilities query merges the loaded cartridges into the printer's
  // settings, which the job preparation then uses.
  const QueryAnswer capabilities = session.Query(kKeyCapabilities);
  FollowSettings follow;
  follow.timeoutSeconds = options.timeoutSeconds;
  // A query can succeed and still bring no text, so both are tested. Failing here does not stop
  // the print; it only leaves the later checks without the loaded material.
  const bool capabilitiesRead = capabilities.hr == kS_OK && !capabilities.text.empty();
  if (capabilitiesRead) {
    follow.material = SummarizeCapabilities(capabilities.text);
    follow.temperatures = follow.material.hasTemperatures();
    io.out << "Loaded material:\n" << FormatCapabilitySummary(follow.material, RegisteredExtruders(options.printer.port));
    nlohmann::json event = CapabilitiesJson(follow.material);
    event["event"] = "material";
    EmitJson(io, event);
  } else {
    io.out << "(the printer's cartridges could not be read; the job uses the catalogue's settings)\n";
  }
  JobTurn turn;
  // When the parameters cannot be read, the checks below receive an empty optional instead of the
  // unset fields of `turn`.
  const bool turnKnown = session.JobParameters(turn.skipLine, turn.printBedWidth);
  if (const int code = ReportJobMoves(facts, turnKnown ? std::optional<JobTurn>(turn) : std::nullopt, options.strict, io);
      code != kExitOk)
    return code;
  if (const int code = PreflightBeforeSending(needsReader.Finish(), capabilitiesRead ? &follow.material : nullptr,
                                              turnKnown ? std::optional<int>(turn.printBedWidth) : std::nullopt,
                                              options.printer.port, options.force, io);
      code != kExitOk)
    return code;
  // Asked again because the queries and checks since the last test take time; this is the last
  // point where stopping needs no cancel.
  if (InterruptScope::interrupted()) return StoppedBeforeSending(io);

  io.out << "Sending " << options.job << " ..." << std::endl;
  const auto start = Clock::now();
  ProgressDisplay progress(io);
  uint64_t sent = 0, total = 0;
  int32_t printResult = 0;
  bool haveProgress = false;
  {
    // The block bounds the thread's life: on each way out it has been joined before the session
    // and the buffer go away.
    UploadThread upload(session, pathBuffer.data());
    while (!upload.WaitFor(kProgressPause)) {
      if (InterruptScope::interrupted()) {
        progress.Break();
        io.out << "Interrupted: stopping the upload and telling the printer to cancel..." << std::endl;
        UploadCancelResult result =
            CancelRunningUpload(session, [&upload](std::chrono::milliseconds time) { return upload.WaitFor(time); });
        if (!result.uploadEnded) {
          // PrintFile was still preparing a large job: the upload that
          // follows fails at once on the closed port. Then tell the printer.
          io.out << "(waiting for the library to let go of the job...)" << std::endl;
          upload.WaitFor(std::chrono::hours(24));
          result = CancelRunningUpload(session, [](std::chrono::milliseconds) { return true; });
        }
        io.out << DescribeUploadCancel(result) << std::endl;
        EmitJson(io, {{"event", "cancel"}, {"uploadEnded", result.uploadEnded}, {"sent", result.sent},
                      {"total", result.total}, {"printerTold", result.printerTold}, {"answer", result.answer},
                      {"reason", result.why}});
        // PrintFile's result is dropped here, since an interrupted job is judged by the cancel and
        // not by the upload.
        upload.Join();
        // Following makes sense only when the printer knows of the cancel; otherwise the run ends
        // with the exit code for a cancelled job.
        if (!result.printerTold) return CancelledExitCode();
        follow.cancelled = true;
        return FollowPrinter(session, follow, io);
      }
      if (session.Progress(sent, total)) progress.Show(sent, total, SecondsSince(start));
    }
    // Join comes before the last Progress call, so the counters compared below are those left
    // after PrintFile returned. A job that ends within the first pause is never drawn in the loop
    // and gets its only figures here.
    printResult = upload.Join();
    haveProgress = session.Progress(sent, total);
  }
  if (haveProgress) progress.Finish(sent, total, SecondsSince(start));

  if (printResult != kS_OK) {
    io.err << "jexprint: the library could not print the job: " << DescribeHresult(printResult) << "\n";
    return printResult == kE_INSUFFICIENT_BUFFER ? kExitNotSent : kExitFailure;
  }
  // PrintFile can return S_OK without having sent the job, so success is judged by the counters: a
  // total of 0 means nothing was prepared, and sent below total, say 3 MB of 10 MB, means the
  // upload broke off. Without counters neither test applies and the job counts as sent.
  if (haveProgress && total == 0) {
    io.err << "jexprint: the job was not sent: the library could not prepare it. "
           << JobKeyAdvice(options.printer.port) << "\n";
    return kExitNotSent;
  }
  if (haveProgress && sent < total) {
    io.err << "jexprint: the upload stopped after " << FormatBytes(sent) << " of " << FormatBytes(total)
           << ": the printer refused the job or stopped answering.\n";
    return kExitUploadFailed;
  }
  // Adding 0.5 before the cast rounds to the nearest second: 12.6 becomes 13.1 and is shown as 13.
  // The JSON event keeps the fraction.
  io.out << "Job sent in " << static_cast<int>(SecondsSince(start) + 0.5) << " s; following the printer." << std::endl;
  EmitJson(io, {{"event", "sent"}, {"bytes", total}, {"seconds", SecondsSince(start)}});
  return FollowPrinter(session, follow, io);
}

}  // namespace jexprint
