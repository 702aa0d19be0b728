#pragma once
// What the job-status answer texts of the library mean for a host that waits
// for the end of a job.
#include <string>
#include <string_view>

namespace jexprint {

enum class JobPhase {
  Working,      // "Preparing", "Heating", "Printing", "Cooling", "Ending", "Pause", "Busy", ...
  Done,         // "Done": the printer has finished the job (after a cancel: is ending it)
  Completed,    // {"Status": "Completed"}: the printer has ended the job
  Failed,       // "Error", "Error - Printing", "No Cartridge"
  Unreachable,  // "Communication error": the printer did not answer, or the port is taken
  NotStarted,   // "Error - Buffering": the library holds no job for the printer
};

JobPhase ClassifyJobStatus(std::string_view answer);
// A short word for people: "Completed" for the JSON completion text. Once the
// job has been cancelled, the completion text and "Done" no longer mean that
// it was printed: they read "Ended" and "Ending the cancelled job".
std::string JobStatusForPeople(std::string_view answer, bool cancelled = false);
// The answer to the cancel query for people, as what the printer does now:
// "it is ending the job" for the answers that say it took the cancel,
// "the job is ended" for the completion text, else "it reports <answer>".
std::string CancelAnswerForPeople(std::string_view answer);

}  // namespace jexprint
