#pragma once
// --json: each event of a command and each answer as one JSON object on a
// line of its own, for scripts. Every object has an "event" member.
#include <iosfwd>

#include <nlohmann/json_fwd.hpp>

#include "commands.h"

namespace jexprint {

class JsonLines {
 public:
  explicit JsonLines(std::ostream& out) : out_(out) {}
  void Emit(const nlohmann::json& object);

 private:
  std::ostream& out_;
};

// Emits the object when the command runs with --json; nothing otherwise.
void EmitJson(const Streams& io, const nlohmann::json& object);

}  // namespace jexprint
