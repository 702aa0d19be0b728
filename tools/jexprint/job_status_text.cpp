#include "job_status_text.h"

namespace jexprint {

JobPhase ClassifyJobStatus(std::string_view answer) {
  if (answer.find("\"Completed\"") != std::string_view::npos) return JobPhase::Completed;
  if (answer == "Done") return JobPhase::Done;
  if (answer == "Communication error") return JobPhase::Unreachable;
  if (answer == "Error - Buffering") return JobPhase::NotStarted;
  if (answer == "No Cartridge" || answer.substr(0, 5) == "Error") return JobPhase::Failed;
  return JobPhase::Working;
}

std::string JobStatusForPeople(std::string_view answer, bool cancelled) {
  const JobPhase phase = ClassifyJobStatus(answer);
  if (phase == JobPhase::Completed) return cancelled ? "Ended" : "Completed";
  // The library answers "Done" for a printer that reports the end of a
  // cancelled job as well.
  if (phase == JobPhase::Done && cancelled) return "Ending the cancelled job";
  if (answer.empty()) return "(no answer)";
  return std::string(answer);
}

std::string CancelAnswerForPeople(std::string_view answer) {
  const JobPhase phase = ClassifyJobStatus(answer);
  if (phase == JobPhase::Completed) return "the job is ended";
  if (phase == JobPhase::Done || answer == "Ending") return "it is ending the job";
  if (answer.empty()) return "it gave no answer";
  return "it reports " + std::string(answer);
}

}  // namespace jexprint
