#pragma once
// The job-status answer for --json: its fields as JSON beside the raw text.
#include <string_view>

#include <nlohmann/json.hpp>

namespace jexprint {

// The library answers a JSON object when the job is complete
// ({"Status": "Completed"}) and a bare word otherwise ("Printing",
// "Error - Printing"); either way scripts get an object with "Status":
// the object as the printer's answer gives it, or {"Status": word}.
nlohmann::json JobStatusFields(std::string_view answer);

}  // namespace jexprint
