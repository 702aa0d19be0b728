#pragma once
// A job's record in the spool (job.json) as text, and back. Every field a
// record of an older server lacks reads as its default, so that a spool
// written before the queue and the history opens as it was.
#include <optional>
#include <string>

#include "spool.h"

namespace jexprint::server {

std::string RecordText(const SpoolJob& job);
// nullopt when the text is not a record (not JSON, a field of the wrong type).
// The folder is not part of the record.
std::optional<SpoolJob> ParseRecord(const std::string& text);

}  // namespace jexprint::server
