#pragma once
// What the server knows about one printer at a moment: whether it can take a
// job, the job it runs (or ran last), and what the printer last reported of
// its cartridges and temperatures. A plain copy, taken under the worker's
// lock, so that a request never waits for the printer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capability_summary.h"

namespace jexprint::server {

enum class Connection {
  Unknown,       // not asked yet
  Operational,   // free for a job
  Busy,          // printing something else, or not answering its status query
  Offline,       // the serial device is gone, or may not be opened
  Unregistered,  // the library finds no printer for the port name
};

enum class JobStage {
  Starting,    // opening the printer, reading its cartridges
  Sending,     // the upload to the printer runs
  Printing,    // the printer has the job; its states are followed
  Cancelling,  // a cancel was asked for and is under way
  Ended,
};

enum class JobOutcome {
  None,           // not ended
  Completed,      // the printer reported the job complete
  Cancelled,      // ended by a cancel
  Failed,         // the printer reported an error for the job
  UploadStopped,  // the upload ended before the whole job was sent
  NotPrepared,    // the library did not prepare the job (nothing sent)
  Unreachable,    // the printer stopped answering after the upload
  Interrupted,    // the server stopped while the job ran
};

struct PrinterStateEntry {
  std::string status;  // the library's job status in words ("Heating", "Completed")
  int64_t at = 0;      // seconds since the epoch
};

struct JobView {
  std::string id;
  std::string name;
  uint64_t size = 0;
  JobStage stage = JobStage::Starting;
  JobOutcome outcome = JobOutcome::None;
  uint64_t sent = 0;   // bytes of the prepared job sent to the printer
  uint64_t total = 0;  // its size (0 until the library has prepared it)
  std::string printerStatus;              // the last job status answer, for people
  std::string printerAnswer;              // the same as the library gave it
  std::vector<PrinterStateEntry> states;  // the printer's states after the upload, in order
  std::string message;                    // how it ended, in words
  bool cancelRequested = false;
  // Once the printer was asked to cancel: whether it took the cancel, its
  // answer, and why it could not be told.
  bool cancelSent = false;
  bool cancelTold = false;
  std::string cancelAnswer;
  std::string cancelReason;
  int64_t startedAt = 0;
  int64_t printingSince = 0;  // the upload ended and the printer took over; 0: not yet
  int64_t endedAt = 0;
};

struct PrinterSnapshot {
  Connection connection = Connection::Unknown;
  std::string connectionText;  // why it is not operational
  int64_t checkedAt = 0;
  std::optional<JobView> job;  // the running job, else the last one
  bool uploadReserved = false; // a client's upload with "print" is arriving
  bool closedByClient = false; // a client disconnected it: not looked at until it connects again
  std::optional<CapabilitySummary> capabilities;
  std::string capabilitiesXml;
  int64_t capabilitiesAt = 0;
  // The bed width the library turns jobs about (GetJobParameters), read
  // with the capabilities; the pre-flight check compares a job's extent to it.
  std::optional<int> jobBedWidth;
  bool Running() const { return job && job->stage != JobStage::Ended; }
};

const char* ConnectionName(Connection connection);
const char* JobStageName(JobStage stage);
const char* JobOutcomeName(JobOutcome outcome);

}  // namespace jexprint::server
