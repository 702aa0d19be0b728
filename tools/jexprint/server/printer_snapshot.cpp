/*
 * Gives each enum value the fixed lowercase word that the worker puts into its log lines and its
 * messages to clients.
 */
#include "printer_snapshot.h"

namespace jexprint::server {

const char* ConnectionName(Connection connection) {
  switch (connection) {
    case Connection::Unknown: return "unknown";
    case Connection::Operational: return "operational";
    case Connection::Busy: return "busy";
    case Connection::Offline: return "offline";
    case Connection::Unregistered: return "unregistered";
  }
  // Reached only by a value outside the enum. The switch has no default case, so a compiler can
  // warn when a new enumerator is left without a name; the other two functions follow the same
  // pattern.
  return "unknown";
}

const char* JobStageName(JobStage stage) {
  switch (stage) {
    case JobStage::Starting: return "starting";
    case JobStage::Sending: return "sending";
    case JobStage::Printing: return "printing";
    case JobStage::Cancelling: return "cancelling";
    case JobStage::Ended: return "ended";
  }
  return "ended";
}

const char* JobOutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::None: return "none";
    case JobOutcome::Completed: return "completed";
    case JobOutcome::Cancelled: return "cancelled";
    case JobOutcome::Failed: return "failed";
    case JobOutcome::UploadStopped: return "upload-stopped";
    case JobOutcome::NotPrepared: return "not-prepared";
    case JobOutcome::Unreachable: return "unreachable";
    case JobOutcome::Interrupted: return "interrupted";
  }
  return "none";
}

}  // namespace jexprint::server
