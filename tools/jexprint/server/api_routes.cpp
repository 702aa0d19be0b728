#include "api_routes.h"

#include <algorithm>

#include "http_reply.h"
#include "job_start.h"
#include "push/push_hub.h"

namespace jexprint::server {

namespace {

// The body of a command request as a JSON object; answers 400 itself when
// it is not one.
std::optional<json> CommandBody(const Request& req, Response& res) {
  try {
    json body = json::parse(req.body);
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
      SendError(res, 400, "the body must be a JSON object with a \"command\" text");
      return std::nullopt;
    }
    return body;
  } catch (const json::parse_error& error) {
    SendError(res, 400, std::string("the body is not valid JSON: ") + error.what());
    return std::nullopt;
  }
}

// The stored job that the path names; answers 404 itself when there is none.
std::optional<SpoolJob> StoredJob(ServerContext& context, const ApiCall& call, Response& res) {
  auto job = context.spool.FindByName(call.worker.printer().id, call.args.at(0));
  if (!job) SendError(res, 404, "no job named '" + call.args.at(0) + "' is stored for this printer");
  return job;
}

// The printer that the path under /printers/ names; answers 404 itself when
// it is not served here.
PrinterWorker* NamedPrinter(ServerContext& context, const Request& req, Response& res) {
  PrinterWorker* worker = context.Find(req.matches[1]);
  if (!worker) SendError(res, 404, "no printer '" + req.matches[1] + "' is served here");
  return worker;
}

bool FlagIn(const json& body, const char* name) {
  if (!body.contains(name)) return false;
  const json& value = body[name];
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return IsTrueFlag(value.get<std::string>());
  return false;
}

// 204 once the printer is open for the job; the refusal otherwise. The
// answer waits for the printer's worker, the connection does not.
void AnswerStart(ServerContext& context, PrinterWorker& worker, const SpoolJob& job, Answer& answer) {
  StartOnPrinter(context, worker, job, [finish = answer.Later()](const StartOutcome& outcome) {
    Response res;
    if (outcome.kind == StartOutcome::Accepted)
      SendStatus(res, 204);
    else
      SendError(res, StatusOf(outcome), outcome.message);
    finish(std::move(res));
  });
}

void JobCommand(ServerContext& context, const ApiCall& call, const Request& req, Answer& answer) {
  Response& res = answer.res;
  const auto body = CommandBody(req, res);
  if (!body) return;
  const std::string command = (*body)["command"];
  if (command == "cancel") {
    if (call.worker.RequestCancel()) {
      context.log.Line("printer " + call.worker.printer().id + ": cancel asked for by a client");
      SendStatus(res, 204);
    } else {
      SendError(res, 409, "no job is running on the printer on port " + call.worker.printer().portName);
    }
  } else if (command == "start") {
    const std::string id = context.Selected(call.worker.printer().id);
    const auto job = id.empty() ? std::nullopt : context.spool.Get(call.worker.printer().id, id);
    if (!job) {
      SendError(res, 409, "no job is selected: upload one, or select a stored one");
      return;
    }
    AnswerStart(context, call.worker, *job, answer);
  } else if (command == "pause") {
    // OctoPrint's pause, resume and toggle all come as "pause".
    SendError(res, 409, "this printer cannot pause: its protocol has no pause or resume (cancel ends the job)");
  } else if (command == "restart") {
    SendError(res, 409, "this printer cannot restart a job: its protocol has no pause, so no job is ever paused");
  } else {
    SendError(res, 400, "unknown command '" + command + "' (known: cancel, start)");
  }
}

void FileCommand(ServerContext& context, const ApiCall& call, const Request& req, Answer& answer) {
  Response& res = answer.res;
  const auto body = CommandBody(req, res);
  if (!body) return;
  const auto job = StoredJob(context, call, res);
  if (!job) return;
  const std::string command = (*body)["command"];
  if (command != "select") {
    SendError(res, 400, "unknown command '" + command + "' (known: select)");
    return;
  }
  context.Select(call.worker.printer().id, job->id);
  if (FlagIn(*body, "print"))
    AnswerStart(context, call.worker, *job, answer);
  else
    SendStatus(res, 204);
}

void DeleteJob(ServerContext& context, const ApiCall& call, Answer& answer) {
  const auto job = StoredJob(context, call, answer.res);
  if (!job) return;
  const PrinterSnapshot snapshot = call.worker.Snapshot();
  if (snapshot.Running() && snapshot.job->id == job->id) {
    SendError(answer.res, 409, "the job '" + job->name + "' is printing; cancel it first");
    return;
  }
  // Removing a large job takes the disk a while: not on a network thread.
  context.disk.Post([&context, job = *job, finish = answer.Later()] {
    context.spool.Remove(job);
    AnnounceRemoved(context, job.printerId, job.name);
    Response res;
    SendStatus(res, 204);
    finish(std::move(res));
  });
}

}  // namespace

bool IsTrueFlag(const std::string& value) {
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == "true" || lower == "yes" || lower == "y" || lower == "1";
}

void RegisterPrinterApi(ApiRouter& router, ServerContext& context) {
  router.Get("version", [](const ApiCall&, const Request&, Answer& answer) {
    SendJson(answer.res, 200, VersionJson());
  });
  // OctoPrint 1.5's own version and safe mode, which newer clients ask for.
  router.Get("server", [](const ApiCall&, const Request&, Answer& answer) {
    SendJson(answer.res, 200, {{"version", VersionJson()["server"]}, {"safemode", nullptr}});
  });
  router.Get("settings", [&context](const ApiCall& call, const Request&, Answer& answer) {
    json settings = SettingsJson();
    settings["appearance"] = {{"name", context.displayNames.Get(call.worker.printer().id)}, {"color", "default"}};
    SendJson(answer.res, 200, settings);
  });
  router.Get("printerprofiles", [](const ApiCall& call, const Request&, Answer& answer) {
    SendJson(answer.res, 200, PrinterProfilesJson(call.worker.printer()));
  });
  router.Get("connection", [](const ApiCall& call, const Request&, Answer& answer) {
    SendJson(answer.res, 200, ConnectionJson(call.worker.printer(), call.worker.Snapshot()));
  });
  router.Post("connection", [](const ApiCall& call, const Request& req, Answer& answer) {
    const auto body = CommandBody(req, answer.res);
    if (!body) return;
    const std::string command = (*body)["command"];
    std::string why;
    if (command == "connect") {
      // Opens the printer again (a disconnected one, or a new look).
      call.worker.Connect();
      SendStatus(answer.res, 204);
    } else if (command == "disconnect") {
      if (call.worker.Disconnect(why))
        SendStatus(answer.res, 204);
      else
        SendError(answer.res, 409, why);
    } else {
      SendError(answer.res, 400, "unknown command '" + command + "' (known: connect, disconnect)");
    }
  });
  router.Get("printer", [](const ApiCall& call, const Request&, Answer& answer) {
    const PrinterSnapshot snapshot = call.worker.Snapshot();
    if (!IsOperational(snapshot)) {
      SendError(answer.res, 409, "Printer is not operational");
      return;
    }
    SendJson(answer.res, 200, PrinterStateJson(call.worker.printer(), snapshot));
  });
  router.Get("job", [&context](const ApiCall& call, const Request&, Answer& answer) {
    const PrinterSnapshot snapshot = call.worker.Snapshot();
    std::optional<SlicerEstimate> estimate;
    if (snapshot.job && context.push) estimate = context.push->EstimateOf(snapshot.job->id);
    SendJson(answer.res, 200, JobJson(call.worker.printer(), snapshot, estimate));
  });
  router.Post("job", [&context](const ApiCall& call, const Request& req, Answer& answer) {
    JobCommand(context, call, req, answer);
  });
  router.Get("files(?:/local)?/?", [&context](const ApiCall& call, const Request&, Answer& answer) {
    SendJson(answer.res, 200,
             FilesJson(context.spool.Jobs(call.worker.printer().id), call.base, context.spool.FreeBytes(),
                       context.spool.TotalBytes()));
  });
  router.Get("files/local/(.+)", [&context](const ApiCall& call, const Request&, Answer& answer) {
    const auto job = StoredJob(context, call, answer.res);
    if (!job) return;
    SendJson(answer.res, 200, FileJson(*job, call.base));
  });
  router.Post("files/local/(.+)", [&context](const ApiCall& call, const Request& req, Answer& answer) {
    FileCommand(context, call, req, answer);
  });
  router.Delete("files/local/(.+)",
                [&context](const ApiCall& call, const Request&, Answer& answer) { DeleteJob(context, call, answer); });
}

void RegisterPrinterListing(Router& router, ServerContext& context) {
  router.Get("/printers/?", [&context](const Request&, Answer& answer) {
    json printers = json::array();
    for (const auto& worker : context.workers) {
      printers.push_back(ServedPrinterJson(worker->printer(), worker->Snapshot(),
                                           context.spool.Jobs(worker->printer().id)));
      printers.back()["displayName"] = context.displayNames.Get(worker->printer().id);
    }
    SendJson(answer.res, 200,
             {{"printers", printers},
              {"server", {{"version", JEXPRINT_SERVER_VERSION}, {"maxUploadBytes", context.limits.maxUploadBytes}}}});
  });
  router.Get(R"(/printers/([^/]+)/?)", [&context](const Request& req, Answer& answer) {
    PrinterWorker* worker = NamedPrinter(context, req, answer.res);
    if (!worker) return;
    json printer = ServedPrinterJson(worker->printer(), worker->Snapshot(), context.spool.Jobs(worker->printer().id));
    printer["displayName"] = context.displayNames.Get(worker->printer().id);
    SendJson(answer.res, 200, printer);
  });
  router.Get(R"(/printers/([^/]+)/capabilities)", [&context](const Request& req, Answer& answer) {
    PrinterWorker* worker = NamedPrinter(context, req, answer.res);
    if (!worker) return;
    const PrinterSnapshot snapshot = worker->Snapshot();
    if (snapshot.capabilitiesXml.empty()) {
      SendError(answer.res, 503, "the printer on port " + worker->printer().portName +
                                     " has not answered the cartridge query yet" +
                                     (snapshot.connectionText.empty() ? "" : ": " + snapshot.connectionText));
      return;
    }
    SendJson(answer.res, 200, {{"printer", worker->printer().id}, {"at", snapshot.capabilitiesAt},
                               {"capabilitiesXml", snapshot.capabilitiesXml}});
  });
}

}  // namespace jexprint::server
