#pragma once
// What the job-status answer texts of the library mean for a host that waits
// for the end of a job.
#include <string>
#include <string_view>

namespace jexprint {

enum class JobPhase {
  Working,      // "Preparing", "Heating", "Printing", "Cooling", "Ending", "Done", "Pause", "Busy", ...
  Completed,    // {"Status": "Completed"}
  Failed,       // "Error", "Error - Printing", "No Cartridge"
  Unreachable,  // "Communication error": the printer did not answer, or the port is taken
  NotStarted,   // "Error - Buffering": the library holds no job for the printer
};

JobPhase ClassifyJobStatus(std::string_view answer);
// A short word for people: "Completed" for the JSON completion text.
std::string JobStatusForPeople(std::string_view answer);
// The same for the answer to the cancel query, whose completion text means
// that the cancel took and the job is over.
std::string CancelAnswerForPeople(std::string_view answer);

}  // namespace jexprint
