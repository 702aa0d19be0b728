// What clients ask of the printer besides jobs, on the printer's own thread:
// G-code lines through the library's G-code query, and connect and
// disconnect.
#include "printer_worker.h"

#include "gcode_turn.h"
#include "hresult_text.h"

namespace jexprint::server {

namespace {

// The library's answer when its G-code query sends nothing to the printer.
constexpr char kNotApplicable[] = "N/A";

}  // namespace

// The checks run under the lock and either queue the request or build a refusal. A refused caller
// hears through `done` on its own thread, before this returns; a queued one hears later from
// ServeGcode.
void PrinterWorker::SendGcode(std::vector<std::string> lines, GcodeDone done) {
  GcodeOutcome refusal;
  {
    std::lock_guard lock(mutex_);
    const std::string port = "the printer on port " + printer_.portName;
    if (stopping_) {
      refusal = {GcodeOutcome::Stopping, "the server is stopping", "", lines};
    } else if (state_.closedByClient || disconnectRequested_) {
      // A disconnect that is asked for but not yet served counts already, so no line is queued
      // behind it.
      refusal = {GcodeOutcome::NotConnected, port + " is disconnected; connect it first", "", lines};
    } else if (state_.Running() && state_.job->stage != JobStage::Printing) {
      const std::string doing =
          state_.job->stage == JobStage::Cancelling ? "is cancelling the job '" : "is receiving the job '";
      refusal = {GcodeOutcome::Busy,
                 port + " " + doing + state_.job->name +
                     "': the upload and the cancel hold its port, so G-code can be sent once that has ended",
                 "", lines};
    } else if (pendingStart_ || startTakenUp_) {
      // A start that is pending or just taken up may not show in `state_` yet, so it is tested
      // separately.
      refusal = {GcodeOutcome::Busy, port + " is taking a job; send the G-code once its upload has ended", "", lines};
    } else if (!state_.Running() && state_.connection != Connection::Operational) {
      // The connection matters only without a job: one in its Printing stage lets G-code through
      // whatever `connection` says.
      refusal = {GcodeOutcome::NotConnected,
                 port + " is not connected" + (state_.connectionText.empty() ? "" : ": " + state_.connectionText), "",
                 lines};
    } else {
      gcode_.push_back({std::move(lines), std::move(done)});
      wake_.notify_all();
      return;
    }
  }
  // Called after the lock is released, so a callback that turns to this worker again does not
  // block on it.
  done(refusal);
}

void PrinterWorker::ServeGcode() {
  std::vector<PendingGcode> requests;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the queue in one step, so the lock is not held during the queries; requests
    // that arrive meanwhile wait for the next call.
    requests.swap(gcode_);
  }
  for (const auto& request : requests) request.done(RunGcode(request.lines));
}

// The outcome starts as NotTaken, and the early returns rely on that. Lines go out one by one and
// are not taken back: if the second of three is refused, the first has been sent and the third is
// not tried.
GcodeOutcome PrinterWorker::RunGcode(const std::vector<std::string>& lines) {
  GcodeOutcome outcome{GcodeOutcome::NotTaken, "", "", lines};
  const std::string port = "the printer on port " + printer_.portName;
  if (!session_.isOpen()) {
    outcome.kind = GcodeOutcome::NotConnected;
    outcome.message = port + " is not open";
    return outcome;
  }
  // Turned about the bed the library turns the job about.
  int32_t skipLine = 0, width = 0;
  // Stays 0 when neither the job parameters nor the reported capabilities give a width.
  double bedWidth = 0;
  if (session_.JobParameters(skipLine, width) && width > 0) {
    bedWidth = width;
  } else {
    const PrinterSnapshot seen = Snapshot();
    if (seen.capabilities && seen.capabilities->outputAreaWidth && seen.capabilities->outputAreaWidth->millimetres)
      bedWidth = *seen.capabilities->outputAreaWidth->millimetres;
  }
  const auto turned = TurnForPrinter(lines, bedWidth);
  if (!turned) {
    outcome.message = "the bed width of " + port + " is not known, so a position cannot be turned for it; nothing "
                      "was sent";
    return outcome;
  }
  // From here the outcome carries the turned lines, not those the client wrote.
  outcome.lines = *turned;
  for (const std::string& line : outcome.lines) {
    const QueryAnswer answer = session_.Query(kKeyGcode, line);
    // Overwritten for each line, so the client sees the last answer only.
    outcome.libraryAnswer = answer.text;
    // Anything but S_OK ends the request, other success codes included.
    if (answer.hr != kS_OK) {
      outcome.message = "the library refused the G-code query (" + DescribeHresult(answer.hr) +
                        "), so nothing more was sent to " + port;
      return outcome;
    }
    // An answer of "N/A" is the library saying that its G-code query does not
    // reach the printer: the line was not sent, and neither are the rest.
    if (answer.text.empty() || answer.text == kNotApplicable) {
      outcome.message = port + " takes no G-code from the server: the library's G-code query answered \"" +
                        answer.text + "\" and sent nothing to the printer";
      log_.Line("printer " + printer_.id + ": G-code not sent (the library answered \"" + answer.text + "\"): " +
                line);
      return outcome;
    }
  }
  outcome.kind = GcodeOutcome::Taken;
  return outcome;
}

// Only records the wish; ServeConnection closes the session later. `why` is written only when this
// returns false.
bool PrinterWorker::Disconnect(std::string& why) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    why = "the server is stopping";
    return false;
  }
  if (BusyLocked(why)) {
    why += "; cancel the job first";
    return false;
  }
  disconnectRequested_ = true;
  // The later request wins: Disconnect and Connect each clear the other's flag, so at most one is
  // set.
  connectRequested_ = false;
  wake_.notify_all();
  return true;
}

void PrinterWorker::Connect() {
  std::lock_guard lock(mutex_);
  disconnectRequested_ = false;
  connectRequested_ = true;
  wake_.notify_all();
}

bool PrinterWorker::ServeConnection() {
  bool disconnect = false;
  {
    std::lock_guard lock(mutex_);
    if (!disconnectRequested_ && !connectRequested_) return false;
    disconnect = disconnectRequested_;
    // Both flags are cleared under the lock that read them, so a request made during the close or
    // the probe is kept for the next call.
    disconnectRequested_ = connectRequested_ = false;
    if (disconnect) {
      // No job can have started since Disconnect said yes: a start is
      // refused while the disconnect waits.
      state_.closedByClient = true;
      state_.connection = Connection::Offline;
      state_.connectionText = "a client disconnected it; POST .../api/connection {\"command\": \"connect\"} "
                              "connects it again";
    } else {
      // This lifts only the client's block: `connection` is left as it was, so without a job
      // SendGcode refuses until it is Operational.
      state_.closedByClient = false;
    }
    ChangedLocked();
  }
  if (disconnect) {
    // Closing and probing happen outside the lock, after the state has changed, so other threads
    // can already read the new state while the port is worked on.
    session_.Close();
    log_.Line("printer " + printer_.id + ": disconnected by a client");
  } else {
    log_.Line("printer " + printer_.id + ": connect asked for by a client");
    Probe(true);
  }
  return true;
}

}  // namespace jexprint::server
