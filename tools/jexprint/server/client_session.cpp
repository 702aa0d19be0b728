/*
 * Finds the print server for a command and then polls it over HTTP-style requests until a job
 * ends. LocatePrinter and LocatePool both start from LocateServer and return a Served whose
 * client, code and path tell the command whether to go through the server, work without it or
 * stop. FollowJob takes such a client and path through two loops, first the queue and then the
 * printer, while WaitForCancelledEnd waits only for the end on a printer. The state lives in the
 * server and is fetched anew on each poll, so leaving a loop does not stop the job.
 */
#include "client_session.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "hresult_text.h"
#include "interrupts.h"
#include "job_follow.h"
#include "job_status_json.h"
#include "json_lines.h"
#include "progress_text.h"
#include "server_discovery.h"
#include "url_text.h"

using Clock = std::chrono::steady_clock;

namespace jexprint::server {

namespace {

// What a second Ctrl-C leaves behind.
constexpr char kQuitNote[] = "quitting; the job goes on in the print server ('jexprint cancel JOB-ID' cancels it)";

// The entry of the job in a queue's listing, or null.
json QueueEntryOf(const ServerClient& client, const std::string& queuePath, const std::string& jobId, bool& answered) {
  const ServerAnswer answer = client.Get(queuePath);
  // Null is returned both for a failed request and for a listing without the job; `answered` tells
  // the two apart, so that a silent server is not taken for a job that has left the queue.
  answered = answer.status == 200;
  if (!answered || !answer.data.is_object() || !answer.data["queue"].is_array()) return nullptr;
  for (const json& entry : answer.data["queue"])
    if (entry["id"] == jobId) return entry;
  return nullptr;
}

// The printer whose job (running or last) is this one, or empty.
std::string PrinterWithJob(const ServerClient& client, const std::string& jobId) {
  const ServerAnswer listing = client.Get("/printers");
  if (listing.status != 200 || !listing.data.is_object()) return {};
  for (const json& printer : listing.data["printers"])
    if (printer["job"].is_object() && printer["job"]["id"] == jobId)
      return "/printers/" + EncodePathSegment(Text(printer["id"]));
  return {};
}

}  // namespace

Served LocateServer(Streams io) {
  Served served;
  // The notes are printed whether or not a server was found, so a folder that was passed over is
  // reported even when the command goes on without a server.
  const FoundServer found = FindRunningServer();
  for (const std::string& note : found.notes) io.err << "jexprint: " << note << "\n";
  if (found.state == FoundServer::None) return served;
  // The command line speaks to a server only over its control socket, where
  // the kernel tells who runs it; it never sends the key over the network.
  served.client.emplace(ServerClient::Local(found.socketPath, found.url));
  return served;
}

Served LocatePrinter(const std::string& port, Streams io) {
  Served served = LocateServer(io);
  if (!served.client) return served;
  ServerAnswer listing;
  const auto printer = FindServedPrinter(*served.client, port, listing);
  // This comes before the test for a silent server: an untrusted answer must end the command with
  // a code, not let it fall back to working on the port directly.
  if (listing.untrusted) {
    io.err << "jexprint: " << listing.error << "\n";
    served.code = kExitBusy;
    return served;
  }
  if (listing.status == 0) {
    // Named in its file and running, yet silent: it holds no port it is
    // not serving, so the command works directly.
    io.err << "jexprint: the print server at " << served.client->url() << " does not answer (" << listing.error
           << "); working without it\n";
    // An empty client without a code is the sign to work directly; with a code set, the command
    // stops instead.
    served.client.reset();
    return served;
  }
  if (listing.status != 200) {
    io.err << "jexprint: the print server at " << served.client->url() << " refused: " << listing.error << "\n";
    served.code = kExitFailure;
    return served;
  }
  // The server answered but does not serve this port, so its client is dropped and the command is
  // free to use the port itself.
  if (!printer) {
    served.client.reset();
    return served;
  }
  served.printer = *printer;
  served.path = "/printers/" + EncodePathSegment((*printer)["id"].get<std::string>());
  return served;
}

// Unlike LocatePrinter, a failure here keeps the client and sets a code, since a pool exists only
// in a server and there is no direct way to fall back on. On success `printer` holds the pool's
// own data.
Served LocatePool(const std::string& pool, Streams io) {
  Served served = LocateServer(io);
  if (!served.client) return served;
  served.path = "/pools/" + EncodePathSegment(pool);
  const ServerAnswer answer = served.client->Get(served.path);
  if (answer.status == 200) {
    served.printer = answer.data;
    return served;
  }
  if (answer.status == 404) {
    io.err << "jexprint: the print server at " << served.client->url() << " serves no pool '" << pool
           << "' ('jexprint status' lists its printers and pools)\n";
    served.code = kExitNoPrinter;
  } else {
    io.err << "jexprint: the print server at " << served.client->url() << " did not answer for the pool '" << pool
           << "': " << answer.error << "\n";
    served.code = answer.untrusted ? kExitBusy : kExitFailure;
  }
  return served;
}

// Anything that is not a string, null included, becomes an empty string, so callers can print
// optional fields or test them with empty() without a type error.
std::string Text(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// An outcome not listed here, an empty one included, ends as kExitFailure.
int ExitCodeFor(const std::string& outcome) {
  if (outcome == "completed") return kExitOk;
  if (outcome == "cancelled") return kExitCancelled;
  if (outcome == "failed") return kExitPrinterError;
  if (outcome == "upload-stopped") return kExitUploadFailed;
  if (outcome == "not-prepared") return kExitNotSent;
  if (outcome == "unreachable") return kExitCommunication;
  return kExitFailure;
}

std::string Describe(const json& printer) {
  const json& job = printer["job"];
  const std::string connection = Text(printer["connection"]["state"]);
  // An ended job stays in the printer's entry, so its stage is tested too; after it the connection
  // decides the text, and an operational printer counts as free.
  if (job.is_object() && job["stage"] != "ended") {
    std::string text = "busy with the job '" + Text(job["name"]) + "': ";
    const std::string stage = Text(job["stage"]);
    if (stage == "sending") {
      // The size of the prepared job is known only once the library sends it.
      const auto count = [&job](const char* key) {
        return job.contains(key) && job[key].is_number_unsigned() ? job[key].get<uint64_t>() : uint64_t{0};
      };
      text += "being sent";
      if (count("total") > 0) text += ", " + FormatBytes(count("sent")) + " of " + FormatBytes(count("total"));
    } else if (stage == "printing") {
      const std::string status = Text(job["printerStatus"]);
      text += "the printer has it" + (status.empty() ? "" : " (" + status + ")");
    } else
      text += stage;
    return text;
  }
  if (connection == "operational") return "free for a job";
  return connection + (Text(printer["connection"]["text"]).empty() ? "" : ": " + Text(printer["connection"]["text"]));
}

// `printerPath` is a copy because the queue loop fills it in; when the caller already knows the
// printer, that loop is skipped. Both loops share `start` and `cancelled`, so the time limit
// covers waiting and printing together, and a cancel asked for in the queue is not sent again on
// the printer.
int FollowJob(const ServerClient& client, const std::string& queuePath, std::string printerPath,
              const std::string& jobId, int timeoutSeconds, Streams io) {
  InterruptScope interrupts(kQuitNote);
  bool cancelled = false;
  std::string lastStatus;
  int lastQuarter = -1;
  int lastPlace = -1;
  const auto start = Clock::now();
  int silent = 0;
  const auto timedOut = [&] {
    // A limit of zero or less means to wait without end.
    return timeoutSeconds > 0 && std::chrono::duration<double>(Clock::now() - start).count() > timeoutSeconds;
  };
  // While it waits in the queue: its place, until a printer takes it.
  while (printerPath.empty()) {
    bool answered = false;
    const json entry = QueueEntryOf(client, queuePath, jobId, answered);
    if (!answered) {
      // Only failures in a row count, as an answer sets the counter back to zero. Twenty of them
      // with 250 ms between polls are about five seconds, plus the time the requests take.
      if (++silent >= 20) {
        io.err << "jexprint: the print server stopped answering\n";
        return kExitCommunication;
      }
    } else if (entry.is_object() && entry["place"].get<int>() > 0) {
      silent = 0;
      const int place = entry["place"];
      // A place is told only when it changes: polls that see 3, 3, 2 print two lines.
      if (place != lastPlace) {
        io.out << "Waiting in the queue at place " << place << "." << std::endl;
        EmitJson(io, {{"event", "queued"}, {"id", jobId}, {"place", place}, {"note", entry["note"]}});
        lastPlace = place;
      }
      if (InterruptScope::interrupted() && !cancelled) {
        cancelled = true;
        io.out << "Interrupted: taking the job out of the queue..." << std::endl;
        const ServerAnswer removed = client.Delete(queuePath + "/" + jobId);
        EmitJson(io, {{"event", "cancel"}, {"accepted", removed.status == 204 || removed.status == 202}});
        // 204 means the job is out of the queue and nothing is left to follow. After 202 the loop
        // goes on, because the job's end is still to come; any other status is reported and the
        // job is followed as before.
        if (removed.status == 204) {
          io.out << "The job was taken out of the queue; it was not printed.\n";
          return CancelledExitCode();
        }
        if (removed.status != 202) io.err << "jexprint: the print server did not take it out: " << removed.error << "\n";
      }
    } else {
      silent = 0;
      // On a printer, or gone from the queue: the printer that has it.
      if (entry.is_object() && entry["printer"].is_string())
        printerPath = "/printers/" + EncodePathSegment(Text(entry["printer"]));
      else
        printerPath = PrinterWithJob(client, jobId);
      if (printerPath.empty()) {
        io.err << "jexprint: the job is no longer in the queue (it was taken out of it)\n";
        return kExitCancelled;
      }
      io.out << "A printer took the job (" << printerPath << ")." << std::endl;
      break;
    }
    if (timedOut()) {
      io.err << "jexprint: the job still waits in the queue after " << timeoutSeconds
             << " s; it goes on waiting in the print server (jexprint queue shows it)\n";
      return kExitTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  silent = 0;
  // A printer that has just taken the job may still show the one before.
  bool seen = false;
  const auto taken = Clock::now();
  while (true) {
    if (InterruptScope::interrupted() && !cancelled) {
      cancelled = true;
      if (io.interactive) io.out << "\n";
      io.out << "Interrupted: asking the print server to cancel the job..." << std::endl;
      // The id goes with the command because the printer may still show another job at this
      // moment.
      const ServerAnswer answer = client.PostJson(printerPath + "/api/job", {{"command", "cancel"}, {"id", jobId}});
      if (answer.status != 204) io.err << "jexprint: the cancel was refused: " << answer.error << "\n";
      EmitJson(io, {{"event", "cancel"}, {"accepted", answer.status == 204}});
    }
    const ServerAnswer answer = client.Get(printerPath);
    if (answer.status != 200) {
      if (++silent >= 20) {
        io.err << "jexprint: the print server stopped answering: " << answer.error << "\n";
        return kExitCommunication;
      }
    } else {
      silent = 0;
      const json& job = answer.data["job"];
      if (!job.is_object() || job["id"] != jobId) {
        // Before the job was first seen, another job on the printer is tolerated for 90 seconds
        // after the handover. Once it has been seen, its disappearance ends the following at once,
        // as its outcome can no longer be read.
        if (seen || Clock::now() - taken > std::chrono::seconds(90)) {
          io.err << "jexprint: the print server no longer shows the job\n";
          return kExitFailure;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        continue;
      }
      seen = true;
      const uint64_t sent = job["sent"].get<uint64_t>(), total = job["total"].get<uint64_t>();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (job["stage"] == "sending" && total > 0) {
        // Whole quarters from 0 to 4, in integer arithmetic: 300 of 1000 bytes gives 1200 / 1000 =
        // 1. The test of `total` above keeps this from dividing by zero.
        const int quarter = static_cast<int>(sent * 4 / total);
        // A terminal gets one line redrawn on every poll; a log or pipe gets a new line only when
        // a further quarter is reached. `lastQuarter` starts at -1, so the first reading is
        // printed even at quarter 0.
        if (io.interactive)
          io.out << "\r" << FormatProgress(sent, total, seconds) << "   " << std::flush;
        else if (quarter > lastQuarter)
          io.out << FormatProgress(sent, total, seconds) << std::endl;
        lastQuarter = quarter;
      }
      const std::string status = Text(job["printerStatus"]);
      if (!status.empty() && status != lastStatus) {
        // The redrawn progress line has no line break of its own, so it is closed before the
        // status is written.
        if (io.interactive && lastQuarter >= 0) io.out << "\n";
        io.out << "Printer: " << status << std::endl;
        const std::string raw = Text(job["printerAnswer"]);
        EmitJson(io, {{"event", "status"},
                      {"status", status},
                      {"answer", raw},
                      {"answerFields", JobStatusFields(raw)},
                      {"elapsed", static_cast<long long>(seconds)}});
        lastStatus = status;
        lastQuarter = 4;
      }
      if (job["stage"] == "ended") {
        const std::string outcome = Text(job["outcome"]);
        (outcome == "completed" || outcome == "cancelled" ? io.out : io.err) << Text(job["message"]) << "\n";
        if (outcome == "completed") io.out << "The job is printed.\n";
        EmitJson(io, {{"event", "job"}, {"outcome", outcome}, {"message", job["message"]}, {"sent", sent},
                      {"total", total}, {"cancel", job.value("cancel", json())}});
        // A cancelled job takes its code from CancelledExitCode, as in the queue loop, and not
        // from the table in ExitCodeFor.
        return outcome == "cancelled" ? CancelledExitCode() : ExitCodeFor(outcome);
      }
    }
    // Running out of time stops only the following; no cancel is sent.
    if (timedOut()) {
      io.err << "jexprint: no end of the job within " << timeoutSeconds
             << " s; it goes on in the print server (jexprint status shows it)\n";
      return kExitTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

int WaitForCancelledEnd(const ServerClient& client, const std::string& printerPath, const std::string& port,
                        json event, Streams io) {
  // Failed requests are not told apart from a job still running: both are polled again until the
  // two minutes are over.
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    const ServerAnswer state = client.Get(printerPath);
    // The conditional yields a temporary, which this reference keeps alive until the end of the
    // loop's pass.
    const json& job = state.data.is_object() ? state.data["job"] : json();
    if (state.status == 200 && job.is_object() && job["stage"] == "ended") {
      io.out << "The job '" << Text(job["name"]) << "' ended: " << Text(job["message"]) << "\n";
      const json cancel = job.value("cancel", json());
      // No cancel went to the printer when the job ended before it could
      // (it had not reached the printer, or the printer had finished it).
      const bool sent = cancel.is_object();
      // Three cases follow. With no cancel object, `told` is false, the reason is the job's own
      // message and the code is kExitOk. With a cancel the printer was told of, the code is
      // kExitOk too. With one it was not told of, the code is kExitCommunication, although the job
      // has ended.
      const bool told = sent && cancel.value("printerTold", false);
      event["printerTold"] = told;
      event["answer"] = sent ? cancel["answer"] : json("");
      event["reason"] = sent ? cancel["reason"] : job["message"];
      event["job"] = {{"id", job["id"]}, {"name", job["name"]}, {"outcome", job["outcome"]},
                      {"message", job["message"]}};
      EmitJson(io, event);
      if (sent && !told) {
        io.err << "jexprint: the printer on port " << port << " could not be told to cancel: " << Text(cancel["reason"])
               << "\n";
        return kExitCommunication;
      }
      return kExitOk;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  io.err << "jexprint: the job has not ended yet; 'jexprint status --port " << port << "' shows it\n";
  return kExitCommunication;
}

}  // namespace jexprint::server
