/*
 * Turns a SpoolJob into indented JSON and back, the two functions sharing nothing but the key
 * names, so a key changed in one must change in the other. Recover in spool_recovery.cpp reads
 * each job's record through ParseRecord, then sets folder and startedBeforeOpen itself, since
 * neither is written. It removes the job's folder when the result is nullopt, so a stricter check
 * here deletes stored jobs.
 */
#include "spool_record.h"

#include <nlohmann/json.hpp>

#include "safe_name.h"

using json = nlohmann::json;

namespace jexprint::server {

std::string RecordText(const SpoolJob& job) {
  const json record = {{"id", job.id},
                       {"printer", job.printerId},
                       {"name", job.name},
                       {"size", job.size},
                       {"receivedAt", job.receivedAt},
                       {"state", SpoolStateName(job.state)},
                       {"startedAt", job.startedAt},
                       {"note", job.note},
                       {"queuedFor", job.queuedFor},
                       {"queueOrder", job.queueOrder},
                       {"queuedAt", job.queuedAt},
                       {"force", job.force},
                       {"ranOn", job.ranOn},
                       {"outcome", job.outcome},
                       {"endedAt", job.endedAt},
                       {"prints",
                        {{"success", job.prints.successes},
                         {"failure", job.prints.failures},
                         {"lastAt", job.prints.lastAt},
                         {"lastSuccess", job.prints.lastSuccess},
                         {"lastSeconds", job.prints.lastSeconds}}}};
  // Bytes that are not valid UTF-8, in a file name say, become U+FFFD; the default handler would
  // throw instead.
  return record.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<SpoolJob> ParseRecord(const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next check too.
  const json record = json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  SpoolJob job;
  try {
    job.id = record.value("id", "");
    job.printerId = record.value("printer", "");
    job.name = SafeJobName(record.value("name", ""));
    // The default's type sets the type read: with a plain 0, a size of 3000000000 would pass
    // through int and come out wrong.
    job.size = record.value("size", uint64_t{0});
    job.receivedAt = record.value("receivedAt", int64_t{0});
    job.state = SpoolStateNamed(record.value("state", ""));
    job.startedAt = record.value("startedAt", int64_t{0});
    job.note = record.value("note", "");
    job.queuedFor = record.value("queuedFor", "");
    job.queueOrder = record.value("queueOrder", int64_t{0});
    job.queuedAt = record.value("queuedAt", int64_t{0});
    job.force = record.value("force", false);
    job.ranOn = record.value("ranOn", "");
    job.outcome = record.value("outcome", "");
    job.endedAt = record.value("endedAt", int64_t{0});
    // A missing "prints" becomes an empty object, so its fields take their defaults.
    const json prints = record.value("prints", json::object());
    if (!prints.is_object()) return std::nullopt;
    job.prints.successes = prints.value("success", 0);
    job.prints.failures = prints.value("failure", 0);
    job.prints.lastAt = prints.value("lastAt", int64_t{0});
    job.prints.lastSuccess = prints.value("lastSuccess", false);
    job.prints.lastSeconds = prints.value("lastSeconds", int64_t{0});
  } catch (const json::exception&) {
    return std::nullopt;  // a field of the wrong type
  }
  return job;
}

}  // namespace jexprint::server
