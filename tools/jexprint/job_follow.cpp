#include "job_follow.h"

#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "hresult_text.h"
#include "interrupts.h"
#include "job_status_json.h"
#include "job_status_text.h"
#include "json_lines.h"
#include "progress_display.h"
#include "progress_text.h"
#include "upload_cancel.h"

namespace jexprint {

namespace {

using Clock = std::chrono::steady_clock;

// Applies to failed polls in a row; one answer in between starts the count again.
constexpr int kUnreachableLimit = 5;
constexpr auto kPollPause = std::chrono::milliseconds(250);
// Each temperature answer costs the printer two exchanges of a second.
constexpr auto kTemperatureInterval = std::chrono::seconds(30);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The printer's state: on a terminal one line per state whose working time
// counts up in place; otherwise a line whenever the state or the
// temperatures change.
class StatusLine {
 public:
  explicit StatusLine(Streams io) : io_(io), line_(io.out) {}
  void Show(const std::string& answer, bool cancelled, double elapsed, const std::string& temperatures,
            const CapabilitySummary& summary) {
    const std::string status = JobStatusForPeople(answer, cancelled);
    const bool changed = status != status_ || temperatures != temperatures_;
    std::string line = "Printer: " + status;
    if (io_.interactive) {
      if (status != status_) Break();
      line += "  " + FormatDuration(elapsed);
      if (!temperatures.empty()) line += "  " + temperatures;
      line_.Draw(line);
    } else if (changed) {
      line += " (" + FormatDuration(elapsed) + ")";
      if (!temperatures.empty()) line += "  " + temperatures;
      io_.out << line << std::endl;
    }
    if (changed) {
      nlohmann::json event = {{"event", "status"},
                              {"status", status},
                              {"answer", answer},
                              {"answerFields", JobStatusFields(answer)},
                              {"elapsed", static_cast<long long>(elapsed)}};
      if (!temperatures.empty()) {
        const nlohmann::json values = CapabilitiesJson(summary);
        for (const char* key : {"extruderTemperature", "bedTemperature"})
          if (values.contains(key)) event[key] = values[key];
      }
      EmitJson(io_, event);
    }
    status_ = status;
    temperatures_ = temperatures;
  }
  void Break() { line_.Break(); }

 private:
  Streams io_;
  InPlaceLine line_;  // on a terminal
  std::string status_;
  std::string temperatures_;
};

// A Ctrl-C while the printer reports the job done, or one that arrived while
// the printer was telling its end: the job was printed, nothing is cancelled.
int PrintedDespiteInterrupt(const std::string& answer, Streams io) {
  io.out << "Interrupted, but the printer had finished the job (" << JobStatusForPeople(answer)
         << "); nothing was cancelled.\n";
  EmitJson(io, {{"event", "cancel"}, {"printerTold", false}, {"answer", answer},
                {"reason", "the printer had finished the job"}});
  io.out << "The job is printed.\n";
  return kExitOk;
}

}  // namespace

int CancelledExitCode() {
  const int signal = InterruptScope::signalNumber();
  // No recorded signal is treated like Ctrl-C; signal 15 gives kExitSignalBase + 15.
  return signal == 0 || signal == SIGINT ? kExitCancelled : kExitSignalBase + signal;
}

int FollowPrinter(PrinterSession& session, const FollowSettings& settings, Streams io) {
  const auto start = Clock::now();
  auto nextTemperatures = start + kTemperatureInterval;
  CapabilitySummary summary = settings.material;
  bool cancelled = settings.cancelled;
  StatusLine line(io);
  int unreachable = 0;
  while (true) {
    if (InterruptScope::interrupted() && !cancelled) {
      line.Break();
      // The printer is asked first: a job it has finished is not cancelled.
      const QueryAnswer now = session.Query(kKeyJobStatus);
      const JobPhase phase = now.hr == kS_OK ? ClassifyJobStatus(now.text) : JobPhase::Unreachable;
      if (phase == JobPhase::Done || phase == JobPhase::Completed) return PrintedDespiteInterrupt(now.text, io);
      cancelled = true;
      io.out << "Interrupted: cancelling the job..." << std::endl;
      const UploadCancelResult result = CancelRunningUpload(session, [](std::chrono::milliseconds) { return true; });
      io.out << DescribeUploadCancel(result) << std::endl;
      EmitJson(io, {{"event", "cancel"}, {"printerTold", result.printerTold}, {"answer", result.answer},
                    {"reason", result.why}});
      if (!result.printerTold) return CancelledExitCode();
    }
    const QueryAnswer answer = session.Query(kKeyJobStatus);
    const JobPhase phase = answer.hr == kS_OK ? ClassifyJobStatus(answer.text) : JobPhase::Unreachable;
    if (settings.temperatures && phase == JobPhase::Working && Clock::now() >= nextTemperatures) {
      const QueryAnswer capabilities = session.Query(kKeyCapabilities);
      if (capabilities.hr == kS_OK && !capabilities.text.empty()) summary = SummarizeCapabilities(capabilities.text);
      nextTemperatures = Clock::now() + kTemperatureInterval;
    }
    line.Show(answer.text, cancelled, SecondsSince(start), settings.temperatures ? FormatTemperatures(summary) : "",
              summary);
    unreachable = phase == JobPhase::Unreachable ? unreachable + 1 : 0;
    if (phase == JobPhase::Completed || (cancelled && phase == JobPhase::NotStarted)) {
      line.Break();
      if (cancelled) {
        io.out << "The job was cancelled; the printer has ended it.\n";
        return CancelledExitCode();
      }
      // A Ctrl-C during this last exchange found the job printed.
      if (InterruptScope::interrupted()) return PrintedDespiteInterrupt(answer.text, io);
      io.out << "The job is printed.\n";
      return kExitOk;
    }
    if (phase == JobPhase::Failed) {
      line.Break();
      if (cancelled) {
        io.out << "The job was cancelled; the printer reports: " << answer.text << "\n";
        return CancelledExitCode();
      }
      io.err << "jexprint: the printer reported an error for the job: " << answer.text << "\n";
      return kExitPrinterError;
    }
    if (phase == JobPhase::NotStarted) {
      line.Break();
      io.err << "jexprint: the library holds no job for the printer (" << answer.text << ")\n";
      return kExitFailure;
    }
    if (unreachable >= kUnreachableLimit) {
      line.Break();
      io.err << "jexprint: the printer stopped answering the status query (unplugged, or its port is taken)\n";
      return cancelled ? CancelledExitCode() : kExitCommunication;
    }
    if (settings.timeoutSeconds > 0 && SecondsSince(start) > settings.timeoutSeconds) {
      line.Break();
      io.err << "jexprint: no final state from the printer within " << settings.timeoutSeconds << " s (last: "
             << JobStatusForPeople(answer.text, cancelled) << ")\n";
      return kExitTimeout;
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

}  // namespace jexprint
