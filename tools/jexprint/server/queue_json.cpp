#include "queue_json.h"

#include "preflight_json.h"
#include "url_text.h"

namespace jexprint::server {

json QueueEntryJson(const QueueEntry& entry) {
  const SpoolJob& job = entry.job;
  return {{"id", job.id},
          {"name", job.name},
          {"size", job.size},
          {"place", entry.place},
          {"state", entry.state},
          {"printer", entry.printerId.empty() ? json(nullptr) : json(entry.printerId)},
          {"receivedAt", job.receivedAt},
          {"queuedAt", job.queuedAt ? json(job.queuedAt) : json(nullptr)},
          {"force", job.force},
          {"note", job.note}};
}

json QueueJson(const std::vector<QueueEntry>& entries) {
  json list = json::array();
  for (const QueueEntry& entry : entries) list.push_back(QueueEntryJson(entry));
  return list;
}

json PoolJson(const PrinterPool& pool, const std::vector<QueueEntry>& queue, int free) {
  return {{"name", pool.name},
          {"path", "/pools/" + EncodePathSegment(pool.name) + "/"},
          {"printers", pool.portNames},
          {"printerIds", pool.printerIds},
          {"model", pool.model},
          {"automatic", pool.automatic},
          {"free", free},
          {"queue", QueueJson(queue)}};
}

json ChecksJson(const std::vector<PrinterCheck>& checks, bool pool) {
  if (!pool) return checks.empty() ? json::array() : FindingsJson(checks.front().result);
  json findings = json::array();
  json printers = json::array();
  for (const PrinterCheck& check : checks) {
    json own = FindingsJson(check.result);
    for (json finding : own) {
      finding["printerId"] = check.printerId;
      finding["port"] = check.portName;
      findings.push_back(std::move(finding));
    }
    printers.push_back({{"id", check.printerId}, {"port", check.portName}, {"refused", check.result.refused()},
                        {"findings", std::move(own)}});
  }
  return {{"findings", std::move(findings)}, {"printers", std::move(printers)}};
}

int SubmitRefusalStatus(const SubmitOutcome& outcome) {
  switch (outcome.kind) {
    case SubmitOutcome::Refused:
    case SubmitOutcome::Busy: return 409;
    case SubmitOutcome::Stopping: return 503;
    default: return 500;
  }
}

json SubmitRefusalJson(const SubmitOutcome& outcome, bool pool, const std::string& tail) {
  json answer = {{"error", outcome.message + tail}};
  if (outcome.kind == SubmitOutcome::Refused) {
    answer["reason"] = "preflight";
    const json checks = ChecksJson(outcome.checks, pool);
    if (pool) {
      answer["findings"] = checks["findings"];
      answer["printers"] = checks["printers"];
    } else {
      answer["findings"] = checks;
    }
  } else if (outcome.kind == SubmitOutcome::Busy) {
    answer["reason"] = "busy";
  }
  return answer;
}

void AddSubmitFields(json& answer, const SubmitOutcome& outcome, const std::string& queuePath,
                     const PrinterPool* pool, bool forced) {
  const bool queued = outcome.kind == SubmitOutcome::Queued;
  answer["queued"] = queued;
  answer["place"] = queued ? json(outcome.place) : json(nullptr);
  json& ours = answer["jexserial"];
  if (!ours.is_object()) ours = json::object();
  if (outcome.kind == SubmitOutcome::Started) ours["printer"] = outcome.printerId;
  else if (pool) ours["printer"] = nullptr;
  if (pool) ours["pool"] = pool->name;
  ours["queued"] = queued;
  ours["place"] = answer["place"];
  ours["queue"] = queuePath;
  const json checks = ChecksJson(outcome.checks, pool != nullptr);
  ours["preflight"] = {{"forced", forced}, {"findings", pool ? checks["findings"] : checks}};
  if (pool) ours["preflight"]["printers"] = checks["printers"];
}

}  // namespace jexprint::server
