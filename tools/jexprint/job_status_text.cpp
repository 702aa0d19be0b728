/*
 * Sorts the library's answer texts into phases and words them for people.
 */
#include "job_status_text.h"

namespace jexprint {

JobPhase ClassifyJobStatus(std::string_view answer) {
  if (answer.find("\"Completed\"") != std::string_view::npos) return JobPhase::Completed;
  if (answer == "Communication error") return JobPhase::Unreachable;
  // Must come before the "Error" prefix test, which would make this answer Failed.
  if (answer == "Error - Buffering") return JobPhase::NotStarted;
  if (answer == "No Cartridge" || answer.substr(0, 5) == "Error") return JobPhase::Failed;
  // An unknown or empty answer lands here, so a caller that waits for the end keeps waiting.
  return JobPhase::Working;
}

std::string JobStatusForPeople(std::string_view answer) {
  if (ClassifyJobStatus(answer) == JobPhase::Completed) return "Completed";
  if (answer.empty()) return "(no answer)";
  return std::string(answer);
}

std::string CancelAnswerForPeople(std::string_view answer) {
  if (ClassifyJobStatus(answer) == JobPhase::Completed) return "the job is ended";
  return JobStatusForPeople(answer);
}

}  // namespace jexprint
