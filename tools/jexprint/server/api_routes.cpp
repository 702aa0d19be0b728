#include "api_routes.h"

#include <algorithm>

#include "http_reply.h"
#include "push/push_hub.h"
#include "queue_json.h"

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
  auto job = context.queue->FindFile(call.Target(), call.args.at(0));
  if (!job)
    SendError(res, 404, "no job named '" + call.args.at(0) + "' is kept for this " + (call.pool ? "pool" : "printer"));
  return job;
}

// The printer that the path under /printers/ names; answers 404 itself when
// it is not served here.
PrinterWorker* NamedPrinter(ServerContext& context, const Request& req, Response& res) {
  PrinterWorker* worker = context.Find(req.matches[1]);
  if (!worker) SendError(res, 404, "no printer '" + req.matches[1] + "' is served here");
  return worker;
}

// The server's own view of a printer, with its queue.
json PrinterListingJson(ServerContext& context, PrinterWorker& worker) {
  const QueueTarget target{&worker, nullptr};
  json printer = ServedPrinterJson(worker.printer(), worker.Snapshot(), context.queue->FilesOf(target));
  printer["queue"] = QueueJson(context.queue->Listing(target));
  json pools = json::array();
  for (const PrinterPool* pool : context.queue->PoolsOf(worker.printer().id)) pools.push_back(pool->name);
  printer["pools"] = pools;
  printer["displayName"] = context.displayNames.Get(worker.printer().id);
  return printer;
}

// Accepts a JSON boolean or a text that IsTrueFlag knows. A missing member, null or a number
// counts as false, so {"print": 1} does not start a job while {"print": "1"} does.
bool FlagIn(const json& body, const char* name) {
  if (!body.contains(name)) return false;
  const json& value = body[name];
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return IsTrueFlag(value.get<std::string>());
  return false;
}

// 204 once a printer is open for the job, 202 with its place when it waits
// in the queue; the refusal otherwise (the pre-flight check's with its
// findings). The answer waits for the queue and the printer's worker, the
// connection does not.
void AnswerStart(ServerContext& context, const ApiCall& call, const SpoolJob& job, bool force, Answer& answer) {
  context.disk.Post([&context, job, force, target = call.Target(), pool = call.pool, queuePath = QueuePathOf(call),
                     finish = answer.Later()] {
    context.queue->Submit(job, target, force, std::nullopt, [=](const SubmitOutcome& outcome) {
      Response res;
      if (outcome.kind == SubmitOutcome::Started) {
        SendStatus(res, 204);
      } else if (outcome.kind == SubmitOutcome::Queued) {
        json body = {{"jexserial", {{"id", job.id}}}};
        AddSubmitFields(body, outcome, queuePath, pool, force);
        SendJson(res, 202, body);
      } else {
        SendJson(res, SubmitRefusalStatus(outcome), SubmitRefusalJson(outcome, pool != nullptr, ""));
      }
      finish(std::move(res));
    });
  });
}

// The running job of the printer the call speaks for, when there is one.
bool RunningJob(const ApiCall& call, JobView& job) {
  const PrinterSnapshot snapshot = call.worker.Snapshot();
  if (!snapshot.Running()) return false;
  job = *snapshot.job;
  return true;
}

void JobCommand(ServerContext& context, const ApiCall& call, const Request& req, Answer& answer) {
  Response& res = answer.res;
  const auto body = CommandBody(req, res);
  if (!body) return;
  const std::string command = (*body)["command"];
  if (command == "cancel") {
    // "id" cancels that job only, never another that took its place.
    const std::string only = body->contains("id") && (*body)["id"].is_string() ? (*body)["id"].get<std::string>() : "";
    if (call.worker.RequestCancel(only)) {
      context.log.Line("printer " + call.worker.printer().id + ": cancel asked for by a client");
      SendStatus(res, 204);
    } else {
      JobView running;
      SendError(res, 409, !only.empty() && RunningJob(call, running)
                              ? "the job " + only + " is not the one running on the printer on port " +
                                    call.worker.printer().portName
                              : "no job is running on the printer on port " + call.worker.printer().portName);
    }
  } else if (command == "start") {
    const std::string id = context.Selected(call.Owner());
    std::optional<SpoolJob> job;
    for (SpoolJob& kept : context.queue->FilesOf(call.Target()))
      if (kept.id == id) job = std::move(kept);
    if (!job) {
      SendError(res, 409, "no job is selected: upload one, or select a stored one");
      return;
    }
    AnswerStart(context, call, *job, FlagIn(*body, "force"), answer);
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
  context.Select(call.Owner(), job->id);
  if (FlagIn(*body, "print"))
    AnswerStart(context, call, *job, FlagIn(*body, "force"), answer);
  else
    SendStatus(res, 204);
}

void DeleteJob(ServerContext& context, const ApiCall& call, Answer& answer) {
  const auto job = StoredJob(context, call, answer.res);
  if (!job) return;
  // The job may run on any printer (a pool's job on the one that took it).
  for (const auto& worker : context.workers) {
    const PrinterSnapshot snapshot = worker->Snapshot();
    if (snapshot.Running() && snapshot.job->id == job->id) {
      SendError(answer.res, 409, "the job '" + job->name + "' is printing; cancel it first");
      return;
    }
  }
  // Removing a large job takes the disk a while: not on a network thread.
  context.disk.Post([&context, job = *job, finish = answer.Later()] {
    context.spool.Remove(job);
    context.queue->Forget(job.id);
    AnnounceRemoved(context, job.printerId, job.name);
    Response res;
    SendStatus(res, 204);
    finish(std::move(res));
  });
}

}  // namespace

// Compares the whole lowered text: "Yes" becomes "yes" and is true, while "on", " 1" and the empty
// text are false.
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
    if (RefusedOnPool(call, answer)) return;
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
             FilesJson(context.queue->FilesOf(call.Target()), call.base, context.spool.FreeBytes(),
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
    for (const auto& worker : context.workers) printers.push_back(PrinterListingJson(context, *worker));
    SendJson(answer.res, 200,
             {{"printers", printers},
              {"server", {{"version", JEXPRINT_SERVER_VERSION}, {"maxUploadBytes", context.limits.maxUploadBytes}}}});
  });
  router.Get(R"(/printers/([^/]+)/?)", [&context](const Request& req, Answer& answer) {
    PrinterWorker* worker = NamedPrinter(context, req, answer.res);
    if (!worker) return;
    SendJson(answer.res, 200, PrinterListingJson(context, *worker));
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
