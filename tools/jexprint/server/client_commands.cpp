// `print`, `status`, `cancel` and `capabilities` through a running print
// server (through_server.h).
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "capability_summary.h"
#include "client_session.h"
#include "hresult_text.h"
#include "job_status_json.h"
#include "json_lines.h"
#include "progress_text.h"
#include "server_client.h"
#include "through_server.h"
#include "url_text.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

using server::json;
using server::Served;
using server::ServerAnswer;
using server::ServerClient;
using server::Text;

// The pre-flight check's findings in the answer of a refused job (409,
// "reason": "preflight") or of a taken one ("jexserial"."preflight"), told
// as `print` tells its own check. The exit code.
int ReportServerPreflight(const json& findings, bool refused, bool force, bool pool, Streams io) {
  bool refusals = refused;
  if (findings.is_array())
    for (const json& finding : findings) refusals |= finding["severity"] == "refuse";
  EmitJson(io, {{"event", "preflight"}, {"refused", refusals}, {"forced", refusals && force}, {"findings", findings},
                {"server", true}});
  if (!findings.is_array() || findings.empty()) return refused ? kExitPreflight : kExitOk;
  const auto where = [pool](const json& finding) {
    return pool && finding.contains("port") ? " (on " + Text(finding["port"]) + ")" : std::string();
  };
  if (!refusals)
    io.out << "Pre-flight check (the print server's): the job suits the printer.\n";
  else
    io.out << "Pre-flight check (the print server's): the job does not suit "
           << (pool ? "the pool's printers" : "the printer") << (force ? "; --force prints it anyway" : "") << ".\n";
  for (const json& finding : findings)
    if (finding["severity"] == "note") io.out << "  note: " << Text(finding["text"]) << where(finding) << "\n";
  for (const json& finding : findings) {
    if (finding["severity"] != "refuse") continue;
    if (force)
      io.err << "jexprint: --force: printing anyway, although " << Text(finding["text"]) << where(finding) << "\n";
    else
      io.err << "jexprint: refused: " << Text(finding["text"]) << where(finding) << "\n";
  }
  if (!refused) return kExitOk;
  io.err << "jexprint: the job does not suit " << (pool ? "any printer of the pool" : "the printer")
         << ", so nothing was sent (pre-flight check); --force prints it anyway\n";
  return kExitPreflight;
}

}  // namespace

std::optional<int> PrintThroughServer(const CommonOptions&, const PrintOptions& options, Streams io) {
  const bool pool = !options.pool.empty();
  Served served = pool ? server::LocatePool(options.pool, io) : server::LocatePrinter(options.printer.port, io);
  if (served.code) return served.code;
  if (!served.client) {
    if (!pool) return std::nullopt;
    io.err << "jexprint: no print server runs on this machine; a pool is the print server's (jexprint serve)\n";
    return kExitFailure;
  }
  std::error_code ec;
  if (!fs::is_regular_file(options.job, ec) || !std::ifstream(options.job, std::ios::binary)) {
    io.err << "jexprint: cannot read the job file '" << options.job << "'\n";
    return kExitJobFile;
  }
  const std::string target = pool ? "the pool " + options.pool : "the printer on port " + options.printer.port;
  io.out << "The print server at " << served.client->url() << " serves " << target << "; sending " << options.job
         << " through it." << std::endl;
  std::map<std::string, std::string> fields = {{"print", "true"}};
  // The server makes the pre-flight check; --force overrides its refusal.
  if (options.force) fields["force"] = "true";
  const ServerAnswer upload = served.client->Upload(served.path + "/api/files/local", options.job,
                                                    fs::path(options.job).filename().string(), fields, nullptr);
  if (upload.status == 409 && upload.data.is_object() && upload.data.value("reason", "") == "preflight")
    return ReportServerPreflight(upload.data["findings"], true, options.force, pool, io);
  if (upload.status != 201) {
    io.err << "jexprint: the print server did not take the job: "
           << (upload.error.empty() ? "HTTP " + std::to_string(upload.status) : upload.error) << "\n";
    if (upload.status == 409) return kExitBusy;
    if (upload.status == 0) return kExitCommunication;
    return kExitFailure;
  }
  const json& ours = upload.data["jexserial"];
  ReportServerPreflight(ours["preflight"]["findings"], false, options.force, pool, io);
  const std::string jobId = Text(ours["id"]);
  const bool queued = upload.data.value("queued", false);
  const std::string printer = Text(ours["printer"]);
  EmitJson(io, {{"event", "server"}, {"url", served.client->url()}, {"port", options.printer.port},
                {"pool", pool ? json(options.pool) : json(nullptr)}, {"job", jobId}, {"queued", queued},
                {"place", upload.data.value("place", json())}});
  if (queued)
    io.out << "The print server queued the job (" << jobId << ") at place " << upload.data["place"].get<int>()
           << " of the queue of " << target << "; it starts once a printer is free (Ctrl-C takes it out of the "
           << "queue; 'jexprint queue' lists the queue)." << std::endl;
  else
    io.out << "The print server took the job (" << jobId << ")" << (pool ? " for the printer " + printer : "")
           << "; following it (Ctrl-C cancels it, from here or any terminal with 'jexprint cancel " << jobId << "')."
           << std::endl;
  const std::string queuePath = Text(ours["queue"]).empty() ? served.path + "/queue" : Text(ours["queue"]);
  const std::string printerPath =
      queued ? std::string() : pool ? "/printers/" + server::EncodePathSegment(printer) : served.path;
  return server::FollowJob(*served.client, queuePath, printerPath, jobId, options.timeoutSeconds, io);
}

std::optional<int> StatusThroughServer(const CommonOptions&, const PrinterOptions& options, Streams io) {
  Served served = server::LocatePrinter(options.port, io);
  if (served.code) return served.code;
  if (!served.client) return std::nullopt;
  const json& printer = served.printer;
  io.out << "The printer on port " << options.port << " is served by the print server at " << served.client->url()
         << ": " << server::Describe(printer) << ".\n";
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
  Served served = server::LocatePrinter(options.port, io);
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
  return server::WaitForCancelledEnd(*served.client, served.path, options.port, event, io);
}

std::optional<int> CapabilitiesThroughServer(const CommonOptions&, const CapabilitiesOptions& options, Streams io) {
  Served served = server::LocatePrinter(options.printer.port, io);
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
