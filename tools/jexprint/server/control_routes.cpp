// G-code, the print head, the tool and the bed. Each becomes G-code lines in
// the user's coordinates, which the printer's worker turns as a job's moves
// are turned and hands to the library's G-code query (printer_gcode.cpp).
// The answer says what the library did with them: 204 only when it took
// every line for the printer; when it answers that nothing reached the
// printer (this library's G-code query always answers "N/A"), 409 with the
// sentence, the library's answer and the lines as they would have gone to
// the printer, so that no client reports a command the printer never got.
#include <cctype>
#include <cmath>

#include "client_routes.h"
#include "gcode_turn.h"
#include "http_reply.h"
#include "job_start.h"
#include "push/push_messages.h"

namespace jexprint::server {

namespace {

constexpr std::size_t kMostLines = 64;
constexpr std::size_t kLongestLine = 256;
constexpr double kLongestMove = 10000;     // mm
constexpr double kHottestTool = 350;       // C
constexpr double kHottestBed = 150;        // C

// Answers the outcome on the network threads.
void SendLines(PrinterWorker& worker, std::vector<std::string> lines, Answer& answer) {
  // The callback keeps only what Later() returned and fills a Response of its own. It must not
  // touch `answer`, a reference that need not outlive the request's handler.
  worker.SendGcode(std::move(lines), [finish = answer.Later()](const GcodeOutcome& outcome) {
    Response res;
    // Three of the outcomes share the status 409, so a client tells them apart by "reason". Each
    // of those also carries the lines, while a stopping server answers 503 with the message alone.
    switch (outcome.kind) {
      case GcodeOutcome::Taken: SendStatus(res, 204); break;
      case GcodeOutcome::NotTaken:
        SendJson(res, 409,
                 {{"error", outcome.message}, {"reason", "not-sent"}, {"libraryAnswer", outcome.libraryAnswer},
                  {"commands", outcome.lines}});
        break;
      case GcodeOutcome::Busy:
        SendJson(res, 409, {{"error", outcome.message}, {"reason", "busy"}, {"commands", outcome.lines}});
        break;
      case GcodeOutcome::NotConnected:
        SendJson(res, 409, {{"error", outcome.message}, {"reason", "not-connected"}, {"commands", outcome.lines}});
        break;
      case GcodeOutcome::Stopping: SendError(res, 503, outcome.message); break;
    }
    finish(std::move(res));
  });
}

std::optional<std::string> CommandOf(const json& body, Response& res) {
  if (!body.contains("command") || !body["command"].is_string()) {
    SendError(res, 400, "the body must be a JSON object with a \"command\" text");
    // Here and in NumberIn the error is already in the answer, so the caller has only to return.
    return std::nullopt;
  }
  return body["command"].get<std::string>();
}

// A number member within (-limit, limit); nullopt when absent; answers 400
// itself (and sets `bad`) when it is there but no such number.
std::optional<double> NumberIn(const json& body, const char* name, double low, double high, Response& res,
                               bool& bad) {
  // A JSON null counts as absent: {"speed": null} is treated like a body without a speed.
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  const json& value = body[name];
  // The type is tested first because get<double>() throws on a text. Both ends of the range are
  // allowed: with kHottestTool as the limit 350 passes and 350.5 is refused.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < low ||
      value.get<double>() > high) {
    SendError(res, 400, std::string("\"") + name + "\" must be a number from " + GcodeNumber(low) + " to " +
                            GcodeNumber(high));
    // An absent member gives nullopt as well, so callers look at `bad` before they treat the value
    // as missing; otherwise they would write a second error over this one.
    bad = true;
    return std::nullopt;
  }
  return value.get<double>();
}

// POST printer/command: {"command": "G28"} or {"commands": ["G28", ...]}.
void Command(const ApiCall& call, const Request& req, Answer& answer) {
  const auto body = JsonObjectBody(req, answer.res);
  if (!body) return;
  std::vector<std::string> given;
  // Tested before the commands are read, so a body with a "script" is refused even when it names
  // commands too.
  if (body->contains("script")) {
    SendError(answer.res, 400, "the server has no G-code scripts; send the lines as \"commands\"");
    return;
  }
  // Both members may be given, and "command" goes first. Entries that are not texts are passed
  // over without an error: {"command": "G28", "commands": ["M105", 5]} gives G28 and M105.
  if (body->contains("command") && (*body)["command"].is_string()) given.push_back((*body)["command"]);
  if (body->contains("commands") && (*body)["commands"].is_array())
    for (const auto& line : (*body)["commands"])
      if (line.is_string()) given.push_back(line.get<std::string>());
  std::vector<std::string> lines;
  for (const std::string& text : given) {
    // A text of several lines is several commands.
    std::size_t start = 0;
    // Cuts at every CR or LF: "G28\r\nG1 X5" gives "G28", an empty piece between the two
    // characters, and "G1 X5". With <= a text that ends in a line break gets one more round with
    // an empty piece, which is dropped like the others.
    while (start <= text.size()) {
      const std::size_t end = text.find_first_of("\r\n", start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const auto first = line.find_first_not_of(" \t");
      // Drops the blanks before a command and leaves out blank lines altogether, so they do not
      // count towards kMostLines.
      if (first != std::string::npos) lines.push_back(line.substr(first));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (lines.empty()) {
    SendError(answer.res, 400, "the body names no G-code: {\"command\": \"G28\"} or {\"commands\": [...]}");
    return;
  }
  // Counted after the split, so one text of 65 lines is refused just like a list of 65 commands.
  if (lines.size() > kMostLines) {
    SendError(answer.res, 400, "at most " + std::to_string(kMostLines) + " lines at once");
    return;
  }
  // CR and LF are gone after the split, so this finds the other control characters; a tab may
  // stay. Without the cast the bytes of UTF-8 text, from 0x80 up, would be negative where char is
  // signed and would be refused as well.
  for (const std::string& line : lines)
    for (const char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        SendError(answer.res, 400, "a G-code line may not hold control characters");
        return;
      }
  for (const std::string& line : lines)
    if (line.size() > kLongestLine) {
      SendError(answer.res, 400, "a G-code line may have at most " + std::to_string(kLongestLine) + " characters");
      return;
    }
  // Reached only when every line has passed, so a request with one bad line sends nothing at all.
  SendLines(call.worker, std::move(lines), answer);
}

// POST printer/printhead: jog, home, feedrate.
void Printhead(const ApiCall& call, const Request& req, Answer& answer) {
  const auto body = JsonObjectBody(req, answer.res);
  if (!body) return;
  const auto command = CommandOf(*body, answer.res);
  if (!command) return;
  bool bad = false;
  std::vector<std::string> lines;
  if (*command == "jog") {
    const bool absolute = body->value("absolute", false);
    std::string move = "G1";
    // Builds one move from the axes given, so that they travel together: x 10, z -0.5 and speed
    // 3000 become "G1 X10 Z-0.5 F3000".
    for (const char* axis : {"x", "y", "z"}) {
      const auto value = NumberIn(*body, axis, -kLongestMove, kLongestMove, answer.res, bad);
      if (bad) return;
      if (value) move += std::string(" ") + static_cast<char>(std::toupper(axis[0])) + GcodeNumber(*value);
    }
    // Still the bare "G1" means that no axis was given. The test has to come before the speed is
    // added, or a jog with a speed alone would pass.
    if (move == "G1") {
      SendError(answer.res, 400, "a jog needs \"x\", \"y\" or \"z\"");
      return;
    }
    const auto speed = NumberIn(*body, "speed", 1, 100000, answer.res, bad);
    if (bad) return;
    if (speed) move += " F" + GcodeNumber(*speed);
    // The mode is always stated, since the printer may have been left in either one. A relative
    // jog switches back to G90 afterwards, so that later lines are not taken as distances.
    // TurnForPrinter reads the same two codes to tell distances from positions.
    if (absolute) {
      lines = {"G90", move};
    } else {
      lines = {"G91", move, "G90"};
    }
  } else if (*command == "home") {
    // An empty list must be refused here: it would leave a bare "G28", which homes all axes.
    if (!body->contains("axes") || !(*body)["axes"].is_array() || (*body)["axes"].empty()) {
      SendError(answer.res, 400, "home needs \"axes\": a list of \"x\", \"y\" and \"z\"");
      return;
    }
    std::string home = "G28";
    for (const auto& axis : (*body)["axes"]) {
      // An entry that is not a text becomes an empty name and so fails the test below.
      const std::string name = axis.is_string() ? axis.get<std::string>() : "";
      if (name != "x" && name != "y" && name != "z") {
        SendError(answer.res, 400, "home takes the axes \"x\", \"y\" and \"z\"");
        return;
      }
      // The axes "x" and "y" give "G28 X0 Y0". The zeros only go with the letters; TurnForPrinter
      // copies a G28 unchanged.
      home += std::string(" ") + static_cast<char>(std::toupper(name[0])) + "0";
    }
    lines = {home};
  } else if (*command == "feedrate") {
    const auto factor = NumberIn(*body, "factor", 1, 1000, answer.res, bad);
    if (bad) return;
    if (!factor) {
      SendError(answer.res, 400, "feedrate needs \"factor\", a percentage");
      return;
    }
    // The factor is a percentage already and is not scaled: 150 gives "M220 S150", whereas 1.5 is
    // rounded to "M220 S2".
    lines = {"M220 S" + GcodeNumber(std::round(*factor))};
  } else {
    SendError(answer.res, 400, "unknown command '" + *command + "' (known: jog, home, feedrate)");
    return;
  }
  SendLines(call.worker, std::move(lines), answer);
}

// POST printer/tool: target, select, extrude, flowrate.
void Tool(const ApiCall& call, const Request& req, Answer& answer) {
  const auto body = JsonObjectBody(req, answer.res);
  if (!body) return;
  const auto command = CommandOf(*body, answer.res);
  if (!command) return;
  // At least one, so that a printer listed with 0 extruders still has tool0 and the range named in
  // `known` cannot go below it.
  const int extruders = std::max(1, call.worker.printer().extruders);
  // Gives the tool's number, or -1 for a name that is not "tool" and one digit or that lies beyond
  // the extruders. With two extruders "tool1" gives 1, while "tool2" and "tool10" give -1. The
  // length is tested before the digit is read.
  const auto toolNumber = [&](const std::string& name) -> int {
    if (name.rfind("tool", 0) != 0 || name.size() != 5 || name[4] < '0' || name[4] > '9') return -1;
    const int number = name[4] - '0';
    return number < extruders ? number : -1;
  };
  const std::string known = extruders == 1 ? "tool0" : "tool0 to tool" + std::to_string(extruders - 1);
  bool bad = false;
  std::vector<std::string> lines;
  if (*command == "target") {
    if (!body->contains("targets") || !(*body)["targets"].is_object() || (*body)["targets"].empty()) {
      SendError(answer.res, 400, "target needs \"targets\": {\"tool0\": degrees}");
      return;
    }
    // The lines are only collected here and sent after the loop, so one wrong tool or temperature
    // among several targets leaves all the heaters as they were.
    for (const auto& [name, value] : (*body)["targets"].items()) {
      const int tool = toolNumber(name);
      if (tool < 0) {
        SendError(answer.res, 400, "the printer has no tool '" + name + "' (it has " + known + ")");
        return;
      }
      // NumberIn looks a member up by its name, so the bare value is wrapped in an object with one
      // member.
      const json one = {{"t", value}};
      const auto degrees = NumberIn(one, "t", 0, kHottestTool, answer.res, bad);
      if (bad || !degrees) return;
      // Whole degrees: 209.6 for tool0 gives "M104 T0 S210". M104 sets the target without waiting
      // for the tool to reach it.
      lines.push_back("M104 T" + std::to_string(tool) + " S" + GcodeNumber(std::round(*degrees)));
    }
  } else if (*command == "offset") {
    SendError(answer.res, 409, "the server keeps no temperature offsets: set the target itself");
    return;
  } else if (*command == "select") {
    // A missing "tool", or one that is not a text, ends in the same 400 as an unknown name.
    const int tool = body->contains("tool") && (*body)["tool"].is_string() ? toolNumber((*body)["tool"]) : -1;
    if (tool < 0) {
      SendError(answer.res, 400, "select needs \"tool\": " + known);
      return;
    }
    lines = {"T" + std::to_string(tool)};
  } else if (*command == "extrude") {
    const auto amount = NumberIn(*body, "amount", -1000, 1000, answer.res, bad);
    if (bad) return;
    // Tests whether the amount is there, not its value: 0 passes, and a negative amount draws the
    // filament back.
    if (!amount) {
      SendError(answer.res, 400, "extrude needs \"amount\" in millimetres");
      return;
    }
    const auto speed = NumberIn(*body, "speed", 1, 100000, answer.res, bad);
    if (bad) return;
    // Both modes are made relative for this one move and absolute again after it; left in M83,
    // later absolute E values would be taken as lengths to add. An amount of 5 without a speed
    // gives "G1 E5 F300".
    lines = {"G91", "M83", "G1 E" + GcodeNumber(*amount) + " F" + GcodeNumber(speed.value_or(300)), "M82", "G90"};
  } else if (*command == "flowrate") {
    const auto factor = NumberIn(*body, "factor", 1, 1000, answer.res, bad);
    if (bad) return;
    if (!factor) {
      SendError(answer.res, 400, "flowrate needs \"factor\", a percentage");
      return;
    }
    lines = {"M221 S" + GcodeNumber(std::round(*factor))};
  } else {
    SendError(answer.res, 400, "unknown command '" + *command + "' (known: target, select, extrude, flowrate)");
    return;
  }
  SendLines(call.worker, std::move(lines), answer);
}

// POST printer/bed: target.
void Bed(const ApiCall& call, const Request& req, Answer& answer) {
  const auto body = JsonObjectBody(req, answer.res);
  if (!body) return;
  const auto command = CommandOf(*body, answer.res);
  if (!command) return;
  // A known command that cannot be served gets a 409 with the way round it, while unknown ones get
  // a 400.
  if (*command == "offset") {
    SendError(answer.res, 409, "the server keeps no temperature offsets: set the target itself");
    return;
  }
  if (*command != "target") {
    SendError(answer.res, 400, "unknown command '" + *command + "' (known: target)");
    return;
  }
  bool bad = false;
  const auto degrees = NumberIn(*body, "target", 0, kHottestBed, answer.res, bad);
  if (bad) return;
  // 0 degrees is a value and passes; it switches the bed's heater off. Only an absent or null
  // target ends here.
  if (!degrees) {
    SendError(answer.res, 400, "target needs \"target\": degrees");
    return;
  }
  SendLines(call.worker, {"M140 S" + GcodeNumber(std::round(*degrees))}, answer);
}

// GET printer/tool and printer/bed: the part of /api/printer's temperature.
void Temperatures(const ApiCall& call, Answer& answer, bool bed) {
  // The test and the JSON below use the same snapshot, so they agree even if the printer's state
  // changes in between.
  const PrinterSnapshot snapshot = call.worker.Snapshot();
  if (!IsOperational(snapshot)) {
    SendError(answer.res, 409, "Printer is not operational");
    return;
  }
  // Held in a variable of its own because items() only refers to the object it walks, which must
  // live as long as the loop.
  const json all = PrinterStateJson(call.worker.printer(), snapshot)["temperature"];
  json part = json::object();
  // Comparing the two truth values serves both routes: with `bed` true only "bed" is kept, with
  // false everything but "bed".
  for (const auto& [name, value] : all.items())
    if ((name == "bed") == bed) part[name] = value;
  SendJson(answer.res, 200, part);
}

}  // namespace

// Ties the paths to the functions above. The POST routes that send G-code ask RefusedOnPool first;
// when it returns true the handler adds nothing, so the answer stays as that call left it. The
// temperature routes only read and do not ask it.
void RegisterControlRoutes(ApiRouter& router, ServerContext&) {
  router.Post("printer/command", [](const ApiCall& call, const Request& req, Answer& answer) {
    if (!RefusedOnPool(call, answer)) Command(call, req, answer);
  });
  router.Post("printer/printhead", [](const ApiCall& call, const Request& req, Answer& answer) {
    if (!RefusedOnPool(call, answer)) Printhead(call, req, answer);
  });
  router.Post("printer/tool", [](const ApiCall& call, const Request& req, Answer& answer) {
    if (!RefusedOnPool(call, answer)) Tool(call, req, answer);
  });
  router.Post("printer/bed", [](const ApiCall& call, const Request& req, Answer& answer) {
    if (!RefusedOnPool(call, answer)) Bed(call, req, answer);
  });
  router.Get("printer/tool", [](const ApiCall& call, const Request&, Answer& answer) {
    Temperatures(call, answer, false);
  });
  router.Get("printer/bed", [](const ApiCall& call, const Request&, Answer& answer) {
    Temperatures(call, answer, true);
  });
  router.Get("printer/sd", [](const ApiCall&, const Request&, Answer& answer) {
    SendError(answer.res, 404, "SD support is disabled: the printer prints what the server sends it");
  });
  router.Post("printer/sd", [](const ApiCall&, const Request&, Answer& answer) {
    SendError(answer.res, 404, "SD support is disabled: the printer prints what the server sends it");
  });
}

}  // namespace jexprint::server
