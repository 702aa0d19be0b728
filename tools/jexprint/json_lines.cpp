#include "json_lines.h"

#include <ostream>

#include <nlohmann/json.hpp>

namespace jexprint {

void JsonLines::Emit(const nlohmann::json& object) {
  // Text that is not UTF-8 (a file name) is replaced, never a reason to fail.
  out_ << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

void EmitJson(const Streams& io, const nlohmann::json& object) {
  if (io.json) io.json->Emit(object);
}

}  // namespace jexprint
