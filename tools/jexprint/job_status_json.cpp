#include "job_status_json.h"

namespace jexprint {

nlohmann::json JobStatusFields(std::string_view answer) {
  if (!answer.empty() && answer.front() == '{') {
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return {{"Status", std::string(answer)}};
}

}  // namespace jexprint
