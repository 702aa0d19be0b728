// `print`, `status`, `cancel` and `capabilities` through a running print
// server (through_server.h).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "capability_summary.h"
#include "hresult_text.h"
#include "job_follow.h"
#include "job_status_json.h"
#include "json_lines.h"
#include "interrupts.h"
#include "progress_text.h"
#include "server_client.h"
#include "server_discovery.h"
#include "through_server.h"
#include "url_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace jexprint {

namespace {

using server::FindRunningServer;
using server::FoundServer;
using server::json;
using server::ServerAnswer;
using server::ServerClient;

// What a second Ctrl-C leaves behind.
constexpr char kQuitNote[] =
    "quitting; the job goes on in the print server ('jexprint cancel --port NAME' cancels it)";

// The printer as the server serves it, or the exit code when the command
// cannot go on; nullopt printer and nullopt code: no server serves it.
struct Served {
  std::optional<ServerClient> client;
  json printer;
  std::optional<int> code;
  std::string path;  // "/printers/<id>"
};

Served Locate(const std::string& port, Streams io) {
  Served served;
  const FoundServer found = FindRunningServer();
  for (const std::string& note : found.notes) io.err << "jexprint: " << note << "\n";
  if (found.state == FoundServer::None) return served;
  // The command line speaks to a server only over its control socket, where
  // the kernel tells who runs it; it never sends the key over the network.
  served.client.emplace(ServerClient::Local(found.socketPath, found.url));
  // server.json may be missing or not trusted; the socket is always known.
  const std::string where = found.url.empty() ? "on " + found.socketPath : "at " + found.url;
  ServerAnswer listing;
  const auto printer = server::FindServedPrinter(*served.client, port, listing);
  if (listing.untrusted) {
    io.err << "jexprint: " << listing.error << "\n";
    served.code = kExitBusy;
    return served;
  }
  if (listing.status == 0) {
    // Named in its file and running, yet silent: it holds no port it is
    // not serving, so the command works directly.
    io.err << "jexprint: the print server " << where << " does not answer (" << listing.error
           << "); working without it\n";
    served.client.reset();
    return served;
  }
  if (listing.status != 200) {
    io.err << "jexprint: the print server " << where << " refused: " << listing.error << "\n";
    served.code = kExitFailure;
    return served;
  }
  if (!printer) {
    served.client.reset();
    return served;
  }
  served.printer = *printer;
  served.path = "/printers/" + server::EncodePathSegment((*printer)["id"].get<std::string>());
  return served;
}

std::string Text(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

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
  if (job.is_object() && job["stage"] != "ended") {
    std::string text = "busy with the job '" + Text(job["name"]) + "': ";
    const std::string stage = Text(job["stage"]);
    if (stage == "sending")
      text += "being sent, " + FormatBytes(job["sent"].get<uint64_t>()) + " of " +
              FormatBytes(job["total"].get<uint64_t>());
    else if (stage == "printing")
      text += "the printer has it (" + Text(job["printerStatus"]) + ")";
    else
      text += stage;
    return text;
  }
  if (connection == "operational") return "free for a job";
  return connection + (Text(printer["connection"]["text"]).empty() ? "" : ": " + Text(printer["connection"]["text"]));
}

// Follows the job on the server until it ends; the exit code.
int FollowJob(const ServerClient& client, const std::string& path, const std::string& jobId, int timeoutSeconds,
              Streams io) {
  InterruptScope interrupts(kQuitNote);
  bool cancelled = false;
  std::string lastStatus;
  int lastQuarter = -1;
  const auto start = Clock::now();
  int silent = 0;
  while (true) {
    if (InterruptScope::interrupted() && !cancelled) {
      cancelled = true;
      if (io.interactive) io.out << "\n";
      io.out << "Interrupted: asking the print server to cancel the job..." << std::endl;
      const ServerAnswer answer = client.PostJson(path + "/api/job", {{"command", "cancel"}});
      if (answer.status != 204) io.err << "jexprint: the cancel was refused: " << answer.error << "\n";
      EmitJson(io, {{"event", "cancel"}, {"accepted", answer.status == 204}});
    }
    const ServerAnswer answer = client.Get(path);
    if (answer.status != 200) {
      if (++silent >= 20) {
        io.err << "jexprint: the print server stopped answering: " << answer.error << "\n";
        return kExitCommunication;
      }
    } else {
      silent = 0;
      const json& job = answer.data["job"];
      if (!job.is_object() || job["id"] != jobId) {
        io.err << "jexprint: the print server no longer shows the job\n";
        return kExitFailure;
      }
      const uint64_t sent = job["sent"].get<uint64_t>(), total = job["total"].get<uint64_t>();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (job["stage"] == "sending" && total > 0) {
        const int quarter = static_cast<int>(sent * 4 / total);
        if (io.interactive)
          io.out << "\r" << FormatProgress(sent, total, seconds) << "   " << std::flush;
        else if (quarter > lastQuarter)
          io.out << FormatProgress(sent, total, seconds) << std::endl;
        lastQuarter = quarter;
      }
      const std::string status = Text(job["printerStatus"]);
      if (!status.empty() && status != lastStatus) {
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
        return outcome == "cancelled" ? CancelledExitCode() : ExitCodeFor(outcome);
      }
    }
    if (timeoutSeconds > 0 && std::chrono::duration<double>(Clock::now() - start).count() > timeoutSeconds) {
      io.err << "jexprint: no end of the job within " << timeoutSeconds
             << " s; it goes on in the print server (jexprint status shows it)\n";
      return kExitTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace

std::optional<int> PrintThroughServer(const CommonOptions&, const PrintOptions& options, Streams io) {
  Served served = Locate(options.printer.port, io);
  if (served.code) return served.code;
  if (!served.client) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(options.job, ec) || !std::ifstream(options.job, std::ios::binary)) {
    io.err << "jexprint: cannot read the job file '" << options.job << "'\n";
    return kExitJobFile;
  }
  io.out << "The print server at " << served.client->url() << " serves the printer on port " << options.printer.port
         << "; sending " << options.job << " through it." << std::endl;
  const ServerAnswer upload = served.client->Upload(served.path + "/api/files/local", options.job,
                                                    fs::path(options.job).filename().string(), {{"print", "true"}},
                                                    nullptr);
  if (upload.status != 201) {
    io.err << "jexprint: the print server did not take the job: "
           << (upload.error.empty() ? "HTTP " + std::to_string(upload.status) : upload.error) << "\n";
    if (upload.status == 409) return kExitBusy;
    if (upload.status == 0) return kExitCommunication;
    return kExitFailure;
  }
  const std::string jobId = Text(upload.data["jexserial"]["id"]);
  EmitJson(io, {{"event", "server"}, {"url", served.client->url()}, {"port", options.printer.port}, {"job", jobId}});
  io.out << "The print server took the job; following it (Ctrl-C cancels it, from here or any terminal with "
            "'jexprint cancel --port "
         << options.printer.port << "')." << std::endl;
  return FollowJob(*served.client, served.path, jobId, options.timeoutSeconds, io);
}

std::optional<int> StatusThroughServer(const CommonOptions&, const PrinterOptions& options, Streams io) {
  Served served = Locate(options.port, io);
  if (served.code) return served.code;
  if (!served.client) return std::nullopt;
  const json& printer = served.printer;
  io.out << "The printer on port " << options.port << " is served by the print server at " << served.client->url()
         << ": " << Describe(printer) << ".\n";
  const json& job = printer["job"];
  if (job.is_object() && job["stage"] == "ended")
    io.out << "Last job: '" << Text(job["name"]) << "', " << Text(job["outcome"]) << ": " << Text(job["message"]) << "\n";
  for (const auto& kept : printer["storedJobs"])
    io.out << "Kept job: '" << Text(kept["name"]) << "' (" << FormatBytes(kept["size"].get<uint64_t>()) << ", "
           << Text(kept["state"]) << ")\n";
  const std::string connection = Text(printer["connection"]["state"]);
  const bool running = job.is_object() && job["stage"] != "ended";
  // The fields of the status object without a server, and what the server
  // knows besides. The job status answer is the running job's; with no job
  // running the server holds none.
  json event = {{"event", "status"},
                {"port", options.port},
                {"ready", connection == "operational" && !running},
                {"answer", nullptr},
                {"answerFields", nullptr},
                {"server", served.client->url()},
                {"connection", printer["connection"]},
                {"job", job},
                {"storedJobs", printer["storedJobs"]}};
  if (running && !Text(job["printerAnswer"]).empty()) {
    event["jobStatus"] = job["printerStatus"];
    event["answer"] = job["printerAnswer"];
    event["answerFields"] = JobStatusFields(Text(job["printerAnswer"]));
  }
  EmitJson(io, event);
  if (running) return kExitBusy;
  if (connection == "unregistered") return kExitNoPrinter;
  return connection == "operational" ? kExitOk : kExitBusy;
}

std::optional<int> CancelThroughServer(const CommonOptions&, const PrinterOptions& options, Streams io) {
  Served served = Locate(options.port, io);
  if (served.code) return served.code;
  if (!served.client) return std::nullopt;
  const ServerAnswer answer = served.client->PostJson(served.path + "/api/job", {{"command", "cancel"}});
  // The fields of the cancel object without a server, and the server's.
  json event = {{"event", "cancel"}, {"port", options.port}, {"printerTold", false}, {"answer", ""},
                {"reason", ""},      {"server", served.client->url()}};
  if (answer.status == 409) {
    io.out << "No job is running on the printer on port " << options.port << " (print server at "
           << served.client->url() << "); nothing to cancel.\n";
    event["reason"] = "no job is running on the printer";
    EmitJson(io, event);
    return kExitOk;
  }
  if (answer.status != 204) {
    io.err << "jexprint: the print server refused the cancel: " << answer.error << "\n";
    return kExitFailure;
  }
  io.out << "Cancel sent through the print server at " << served.client->url() << "; waiting for the job to end..."
         << std::endl;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    const ServerAnswer state = served.client->Get(served.path);
    const json& job = state.data.is_object() ? state.data["job"] : json();
    if (state.status == 200 && job.is_object() && job["stage"] == "ended") {
      io.out << "The job '" << Text(job["name"]) << "' ended: " << Text(job["message"]) << "\n";
      const json cancel = job.value("cancel", json());
      // No cancel went to the printer when the job ended before it could
      // (it had not reached the printer, or the printer had finished it).
      const bool sent = cancel.is_object();
      const bool told = sent && cancel.value("printerTold", false);
      event["printerTold"] = told;
      event["answer"] = sent ? cancel["answer"] : json("");
      event["reason"] = sent ? cancel["reason"] : job["message"];
      event["job"] = {{"id", job["id"]}, {"name", job["name"]}, {"outcome", job["outcome"]},
                      {"message", job["message"]}};
      EmitJson(io, event);
      if (sent && !told) {
        io.err << "jexprint: the printer on port " << options.port << " could not be told to cancel: "
               << Text(cancel["reason"]) << "\n";
        return kExitCommunication;
      }
      return kExitOk;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  io.err << "jexprint: the job has not ended yet; 'jexprint status --port " << options.port << "' shows it\n";
  return kExitCommunication;
}

std::optional<int> CapabilitiesThroughServer(const CommonOptions&, const CapabilitiesOptions& options, Streams io) {
  Served served = Locate(options.printer.port, io);
  if (served.code) return served.code;
  if (!served.client) return std::nullopt;
  const ServerAnswer answer = served.client->Get(served.path + "/capabilities");
  if (answer.status != 200) {
    io.err << "jexprint: " << (answer.error.empty() ? "the print server answered " + std::to_string(answer.status)
                                                    : answer.error)
           << "\n";
    return answer.status == 503 ? kExitCommunication : kExitFailure;
  }
  const std::string xml = Text(answer.data["capabilitiesXml"]);
  if (options.xml) {
    io.out << xml;
    if (!xml.empty() && xml.back() != '\n') io.out << "\n";
    EmitJson(io, {{"event", "capabilities"}, {"port", options.printer.port}, {"xml", xml},
                  {"server", served.client->url()}});
    return kExitOk;
  }
  const CapabilitySummary summary = SummarizeCapabilities(xml);
  io.out << "Printer on port " << options.printer.port << " (through the print server at " << served.client->url()
         << "):\n"
         << FormatCapabilitySummary(summary, served.printer.value("extruders", 0));
  // The fields of the capabilities object without a server.
  json event = CapabilitiesJson(summary);
  event["event"] = "capabilities";
  event["port"] = options.printer.port;
  event["server"] = served.client->url();
  EmitJson(io, event);
  return kExitOk;
}

}  // namespace jexprint
