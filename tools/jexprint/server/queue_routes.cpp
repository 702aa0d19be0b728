// The queues and the pools over HTTP, beside the OctoPrint API:
//   GET    /pools                              {"pools": [pool...]}
//   GET    /pools/<name>                       one pool, with its queue
//   GET    <prefix>/queue                      {"queue": [entry...]}: the running jobs (place 0), then the waiting
//   DELETE <prefix>/queue/<job id>             204 taken out of the queue (kept, not printed); 202 a running job
//                                              is being cancelled; 409 it is being started; 404 not there
//   POST   <prefix>/queue/<job id>             {"command": "front"}: 200 with the queue, the job first; 404 when
//                                              it does not wait there
// where <prefix> is /printers/<id> or /pools/<name>.
#include "api_routes.h"
#include "http_reply.h"
#include "queue_json.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

constexpr char kPrinterQueue[] = R"(/printers/([^/]+)/queue)";
constexpr char kPoolQueue[] = R"(/pools/([^/]+)/queue)";

// The printer or pool that the path names; answers 404 itself when there is none.
std::optional<QueueTarget> TargetOf(ServerContext& context, const Request& req, bool pool, Response& res) {
  if (pool) {
    const PrinterPool* found = context.queue->FindPool(req.matches[1]);
    if (!found) {
      SendError(res, 404, "no pool '" + req.matches[1] + "' is served here; GET /pools lists them");
      return std::nullopt;
    }
    return QueueTarget{nullptr, found};
  }
  PrinterWorker* worker = context.Find(req.matches[1]);
  if (!worker) {
    SendError(res, 404, "no printer '" + req.matches[1] + "' is served here; GET /printers lists them");
    return std::nullopt;
  }
  return QueueTarget{worker, nullptr};
}

json ListingJson(ServerContext& context, const QueueTarget& target) {
  json answer = {{"queue", QueueJson(context.queue->Listing(target))}, {"enabled", context.queue->enabled()}};
  if (target.pool)
    answer["pool"] = target.pool->name;
  else
    answer["printer"] = target.printer->printer().id;
  return answer;
}

json PoolListingJson(ServerContext& context, const PrinterPool& pool) {
  int free = 0;
  for (PrinterWorker* worker : context.queue->Members({nullptr, &pool}))
    if (worker->Idle()) ++free;
  return PoolJson(pool, context.queue->Listing({nullptr, &pool}), free);
}

void RemoveFromQueue(ServerContext& context, const QueueTarget& target, const std::string& jobId, Answer& answer) {
  // The spool's record is written: not on a network thread.
  context.disk.Post([&context, target, jobId, finish = answer.Later()] {
    SpoolJob job;
    const PrintQueue::Removal removal = context.queue->Remove(target, jobId, &job);
    Response res;
    switch (removal) {
      case PrintQueue::Removal::Removed: SendStatus(res, 204); break;
      case PrintQueue::Removal::Cancelling:
        SendJson(res, 202, {{"cancelling", true}, {"id", job.id}, {"name", job.name}});
        break;
      case PrintQueue::Removal::Starting:
        SendError(res, 409, "the job '" + job.name + "' is being started on a printer just now; cancel it once it runs");
        break;
      default:
        SendError(res, 404, "no job " + jobId + " waits or runs in the queue of " + target.Describe());
        break;
    }
    finish(std::move(res));
  });
}

void QueueCommand(ServerContext& context, const QueueTarget& target, const std::string& jobId, const Request& req,
                  Answer& answer) {
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || body.value("command", "") != "front") {
    SendError(answer.res, 400, "the body must be {\"command\": \"front\"}");
    return;
  }
  context.disk.Post([&context, target, jobId, finish = answer.Later()] {
    Response res;
    if (context.queue->MoveToFront(target, jobId))
      SendJson(res, 200, ListingJson(context, target));
    else
      SendError(res, 404, "no job " + jobId + " waits in the queue of " + target.Describe());
    finish(std::move(res));
  });
}

}  // namespace

std::string QueuePathOf(const ApiCall& call) {
  if (call.pool) return "/pools/" + EncodePathSegment(call.pool->name) + "/queue";
  return "/printers/" + EncodePathSegment(call.worker.printer().id) + "/queue";
}

void RegisterQueueRoutes(Router& router, ServerContext& context) {
  router.Get("/pools/?", [&context](const Request&, Answer& answer) {
    json pools = json::array();
    for (const PrinterPool& pool : context.queue->pools()) pools.push_back(PoolListingJson(context, pool));
    SendJson(answer.res, 200, {{"pools", pools}, {"queue", context.queue->enabled()}});
  });
  router.Get(R"(/pools/([^/]+)/?)", [&context](const Request& req, Answer& answer) {
    const auto target = TargetOf(context, req, true, answer.res);
    if (target) SendJson(answer.res, 200, PoolListingJson(context, *target->pool));
  });
  for (const bool pool : {false, true}) {
    const std::string queue = pool ? kPoolQueue : kPrinterQueue;
    router.Get(queue + "/?", [&context, pool](const Request& req, Answer& answer) {
      const auto target = TargetOf(context, req, pool, answer.res);
      if (target) SendJson(answer.res, 200, ListingJson(context, *target));
    });
    router.Delete(queue + "/([^/]+)", [&context, pool](const Request& req, Answer& answer) {
      const auto target = TargetOf(context, req, pool, answer.res);
      if (target) RemoveFromQueue(context, *target, req.matches[2], answer);
    });
    router.Post(queue + "/([^/]+)", [&context, pool](const Request& req, Answer& answer) {
      const auto target = TargetOf(context, req, pool, answer.res);
      if (target) QueueCommand(context, *target, req.matches[2], req, answer);
    });
  }
}

}  // namespace jexprint::server
