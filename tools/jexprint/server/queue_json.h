#pragma once
// The queue and the pools as the server answers them: a queue's listing
// (GET .../queue, and "queue" in /printers and /pools), a pool, and what an
// upload's or a print's answer says of where the job went: started, queued
// at its place, or refused with the pre-flight check's findings.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "print_queue.h"
#include "printer_pools.h"

namespace jexprint::server {

using json = nlohmann::json;

// {"id", "name", "size", "place", "state", "printer", "receivedAt",
//  "queuedAt", "force", "note"}
json QueueEntryJson(const QueueEntry& entry);
json QueueJson(const std::vector<QueueEntry>& entries);
// {"name", "path": "/pools/<name>/", "printers": [port names], "printerIds",
//  "model", "automatic", "free": printers free now, "queue": [...]}
json PoolJson(const PrinterPool& pool, const std::vector<QueueEntry>& queue, int free);

// The pre-flight check's findings on the printers a job may go to: for one
// printer its findings; for a pool every finding with the printer it is on
// ("printerId", "port"), and "printers" with each one's own.
json ChecksJson(const std::vector<PrinterCheck>& checks, bool pool);
// A submit that neither started nor queued the job: 409 for a refusal of
// the pre-flight check ({"error", "reason": "preflight", "findings"}) or a
// busy printer ({"error", "reason": "busy"}), 503 while the server stops,
// 500 when the spool could not keep it.
int SubmitRefusalStatus(const SubmitOutcome& outcome);
json SubmitRefusalJson(const SubmitOutcome& outcome, bool pool, const std::string& tail);
// Where the job went, added to an answer: "queued", "place" (null unless
// queued), and in "jexserial" the printer that took it, the queue's path
// and the pre-flight check's notes.
void AddSubmitFields(json& answer, const SubmitOutcome& outcome, const std::string& queuePath,
                     const PrinterPool* pool, bool forced);

}  // namespace jexprint::server
