/*
 * Turns a printer's snapshot, its job and the slicer's estimate into the push socket's JSON; the
 * functions keep no state between calls. StatePayload gathers its parts from StateJson,
 * JobInfoJson and the helpers of the unnamed namespace, and CurrentMessage or HistoryMessage then
 * stamps and wraps the result. The event functions return a type with its payload, which
 * EventMessage wraps. Client text comes in through ParseClientMessage and then ThrottleOf, and
 * MessageText turns a finished message into text.
 */
#include "push/push_messages.h"

#include <cstdio>

#include "capability_summary.h"
#include "push/user_records.h"

namespace jexprint::server {

namespace {

using nlohmann::json;

constexpr char kOrigin[] = "local";

// A short stable digest of a text (FNV-1a, 64 bits), as hex.
std::string Digest(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which would
    // make the digest depend on the platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // Sixteen digits and the closing zero; the format pads small hashes to the same length.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// Takes one to four digits, so that std::stoi can neither throw nor overflow: "210" gives 210,
// while "", "-5", "21.5" and "12345" give nullopt.
std::optional<int> Degrees(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 4 || text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(*text);
}

// The printer reports the temperatures it sets for the loaded material, not
// a measurement: targets, with the actual value unknown.
json TemperaturePoints(const StateView& view) {
  json points = json::array();
  if (!view.printer.professional || !view.snapshot.capabilities) return points;
  const auto tool = Degrees(view.snapshot.capabilities->extruderTemperature);
  const auto bed = Degrees(view.snapshot.capabilities->platformTemperature);
  // Without a target there is no point at all, not one with a time alone. With only a bed of "60"
  // the point holds the time and a bed target of 60, and no tool0.
  if (!tool && !bed) return points;
  json point = {{"time", view.now}};
  if (tool) point["tool0"] = {{"actual", nullptr}, {"target", *tool}};
  if (bed) point["bed"] = {{"actual", nullptr}, {"target", *bed}};
  points.push_back(point);
  return points;
}

json BusyFiles(const PrinterSnapshot& snapshot) {
  json files = json::array();
  // Running() has to imply that the job is set, as the job is read without a check; PlainStateText
  // and StateJson lean on the same rule.
  if (snapshot.Running()) files.push_back({{"origin", kOrigin}, {"path", snapshot.job->name}});
  return files;
}

json ServerExtras(const StateView& view) {
  const PrinterSnapshot& snapshot = view.snapshot;
  json extras = {{"printer", view.printer.id},
                 {"displayName", view.displayName},
                 {"model", view.printer.model},
                 {"connection", ConnectionName(snapshot.connection)},
                 {"connectionText", snapshot.connectionText},
                 {"uploadReserved", snapshot.uploadReserved},
                 {"capabilities", snapshot.capabilities ? CapabilitiesJson(*snapshot.capabilities) : json(nullptr)},
                 {"job", nullptr}};
  // Filled for a job that has ended too, not just a running one; without a job the key stays, as
  // null. An endedAt of 0 is sent as null.
  if (snapshot.job) {
    const JobView& job = *snapshot.job;
    extras["job"] = {{"id", job.id},
                     {"stage", JobStageName(job.stage)},
                     {"outcome", JobOutcomeName(job.outcome)},
                     {"printerStatus", job.printerStatus},
                     {"message", job.message},
                     {"cancelRequested", job.cancelRequested},
                     {"sent", job.sent},
                     {"total", job.total},
                     {"startedAt", job.startedAt},
                     {"endedAt", job.endedAt ? json(job.endedAt) : json(nullptr)}};
  }
  return extras;
}

json JobPayload(const JobView& job) {
  return {{"name", job.name}, {"path", job.name}, {"origin", kOrigin}, {"size", job.size}};
}

// Gives 0 when the job has no start, or when its end is unset or before the start: 1000 to 1090
// gives 90, 1000 to 0 gives 0.
double JobSeconds(const JobView& job) {
  if (job.startedAt <= 0 || job.endedAt < job.startedAt) return 0;
  return static_cast<double>(job.endedAt - job.startedAt);
}

PushEvent FileEvent(const char* type, const std::string& name, const char* operation) {
  return {type,
          {{"storage", kOrigin},
           {"path", name},
           {"name", name},
           {"type", json::array({"machinecode", "gcode"})},
           {"operation", operation}}};
}

}  // namespace

ServerIdentity MakeServerIdentity(const std::string& serverVersion, const std::string& programVersion,
                                  const std::string& settingsText) {
  ServerIdentity identity;
  identity.version = serverVersion;
  identity.displayVersion = serverVersion + " (jexserial print server " + programVersion + ")";
  identity.branch = "";
  // Of the two hashes, a new programVersion changes this one alone and a new settingsText the
  // other alone.
  identity.pluginHash = Digest("jexserial " + programVersion);
  identity.configHash = Digest(settingsText);
  return identity;
}

json ConnectedMessage(const ServerIdentity& identity) {
  return {{"connected",
           {{"apikey", nullptr},
            {"version", identity.version},
            {"display_version", identity.displayVersion},
            {"branch", identity.branch},
            {"plugin_hash", identity.pluginHash},
            {"config_hash", identity.configHash},
            {"debug", identity.debug},
            {"safe_mode", identity.safeMode},
            {"permissions", PermissionRecordsJson()}}}};
}

// The inner double braces make an object; with a single pair nlohmann would read {"reason",
// reason} as an array of two strings.
json ReauthRequiredMessage(const std::string& reason) { return {{"reauthRequired", {{"reason", reason}}}}; }

std::string PlainStateText(const PrinterSnapshot& snapshot) {
  // A running job is looked at before the connection, so a job on a busy printer reads "Printing",
  // not "Busy".
  if (snapshot.Running()) {
    switch (snapshot.job->stage) {
      case JobStage::Starting: return "Starting";
      case JobStage::Cancelling: return "Cancelling";
      default: return "Printing";
    }
  }
  switch (snapshot.connection) {
    case Connection::Operational: return "Operational";
    case Connection::Unknown: return "Connecting";
    case Connection::Busy: return "Busy";
    // Connection::Unregistered lands here along with Offline, in step with closedOrError in
    // StateJson.
    default: return "Offline";
  }
}

json StateJson(const PrinterSnapshot& snapshot) {
  const bool running = snapshot.Running();
  const bool cancelling = running && snapshot.job->stage == JobStage::Cancelling;
  // A running job counts as operational whatever the connection says, and it holds off closed in
  // the same way. Unknown and Busy without a running job set neither flag.
  const bool operational = running || snapshot.connection == Connection::Operational;
  const bool closed = !running && (snapshot.connection == Connection::Offline ||
                                   snapshot.connection == Connection::Unregistered);
  // A job being cancelled has operational and cancelling true, printing and ready false. An upload
  // reservation clears ready alone, so the text can be "Operational" while ready is false.
  const json flags = {{"operational", operational},
                      {"printing", running && !cancelling},
                      {"cancelling", cancelling},
                      {"pausing", false},
                      {"resuming", false},
                      {"finishing", false},
                      {"closedOrError", closed},
                      {"error", false},
                      {"paused", false},
                      {"ready", operational && !running && !snapshot.uploadReserved},
                      {"sdReady", false}};
  return {{"text", PlainStateText(snapshot)},
          {"flags", flags},
          {"error", operational ? std::string() : snapshot.connectionText}};
}

json FilamentJson(const std::optional<SlicerEstimate>& estimate) {
  if (!estimate || estimate->filament.empty()) return nullptr;
  json tools = json::object();
  for (std::size_t i = 0; i < estimate->filament.size(); ++i) {
    const FilamentUse& use = estimate->filament[i];
    // The tool number is the place in the list, so an entry without figures stays, with nulls;
    // skipping it would leave a gap in the tools.
    tools["tool" + std::to_string(i)] = {{"length", use.lengthMm ? json(*use.lengthMm) : json(nullptr)},
                                         {"volume", use.volumeCm3 ? json(*use.volumeCm3) : json(nullptr)}};
  }
  return tools;
}

json JobInfoJson(const PrinterSnapshot& snapshot, const std::optional<SlicerEstimate>& estimate) {
  // Without a job the object keeps its keys, with nulls, and the estimate is not looked at.
  json file = {{"name", nullptr}, {"path", nullptr}, {"display", nullptr},
               {"origin", nullptr}, {"size", nullptr}, {"date", nullptr}};
  json estimated = nullptr;
  json filament = nullptr;
  if (snapshot.job) {
    const JobView& job = *snapshot.job;
    file = {{"name", job.name}, {"path", job.name},     {"display", job.name},
            {"origin", kOrigin}, {"size", job.size},
            {"date", job.startedAt > 0 ? json(job.startedAt) : json(nullptr)}};
    if (estimate && estimate->printSeconds) estimated = *estimate->printSeconds;
    filament = FilamentJson(estimate);
  }
  return {{"file", file},
          {"estimatedPrintTime", estimated},
          {"averagePrintTime", nullptr},
          {"lastPrintTime", nullptr},
          {"filament", filament},
          {"user", nullptr}};
}

json StatePayload(const StateView& view) {
  const PrinterSnapshot& snapshot = view.snapshot;
  JobProgress progress;
  // An ended job still gets its progress worked out; without a job the default JobProgress is
  // sent.
  if (snapshot.job) {
    progress = ComputeProgress(ProgressFactsOf(*snapshot.job),
                               view.estimate ? view.estimate->printSeconds : std::nullopt, view.now);
  }
  return {{"state", StateJson(snapshot)},
          {"job", JobInfoJson(snapshot, view.estimate)},
          {"progress", ProgressJson(progress)},
          {"currentZ", nullptr},
          {"offsets", json::object()},
          {"resends", {{"count", 0}, {"transmitted", 0}, {"ratio", 0}}},
          {"temps", TemperaturePoints(view)},
          {"logs", json::array()},
          {"messages", json::array()},
          {"busyFiles", BusyFiles(snapshot)},
          {"plugins", {{"jexserial", ServerExtras(view)}}}};
}

// The payload is taken by value, so the time is stamped on this call's own copy and a state shared
// between sockets stays as it was.
json CurrentMessage(json payload, double serverTime) {
  payload["serverTime"] = serverTime;
  return {{"current", std::move(payload)}};
}

json HistoryMessage(json payload, double serverTime) {
  payload["serverTime"] = serverTime;
  return {{"history", std::move(payload)}};
}

json EventMessage(const PushEvent& event) { return {{"event", {{"type", event.type}, {"payload", event.payload}}}}; }

PushEvent PrintStartedEvent(const JobView& job) { return {"PrintStarted", JobPayload(job)}; }

PushEvent PrintDoneEvent(const JobView& job) {
  json payload = JobPayload(job);
  payload["time"] = JobSeconds(job);
  return {"PrintDone", payload};
}

PushEvent PrintFailedEvent(const JobView& job, const char* reason) {
  json payload = JobPayload(job);
  payload["time"] = JobSeconds(job);
  payload["reason"] = reason;
  return {"PrintFailed", payload};
}

PushEvent PrintCancellingEvent(const JobView& job) { return {"PrintCancelling", JobPayload(job)}; }

PushEvent PrintCancelledEvent(const JobView& job, const JobProgress& atEnd) {
  json payload = JobPayload(job);
  payload["time"] = JobSeconds(job);
  // A figure that is not known leaves its key out instead of sending null. The cast below drops a
  // fraction: 42.9 is sent as 42.
  if (atEnd.filepos) payload["fileposition"] = *atEnd.filepos;
  if (atEnd.completion) payload["progress"] = static_cast<int>(*atEnd.completion);
  return {"PrintCancelled", payload};
}

PushEvent UploadEvent(const std::string& name, bool select, bool print, bool effectiveSelect, bool effectivePrint) {
  return {"Upload",
          {{"name", name},
           {"path", name},
           {"target", kOrigin},
           {"select", select},
           {"print", print},
           {"effective_select", effectiveSelect},
           {"effective_print", effectivePrint}}};
}

PushEvent FileAddedEvent(const std::string& name) { return FileEvent("FileAdded", name, "add"); }

PushEvent FileRemovedEvent(const std::string& name) { return FileEvent("FileRemoved", name, "remove"); }

PushEvent ConnectedEvent(const ServedPrinter& printer) {
  // The device is preferred as the port, and portName stands in when the device is empty.
  return {"Connected", {{"port", printer.device.empty() ? printer.portName : printer.device},
                        {"baudrate", printer.baudRate}}};
}

// OctoPrint fires it without a payload.
PushEvent DisconnectedEvent() { return {"Disconnected", nullptr}; }

PushEvent ErrorEvent(const std::string& error, const std::string& reason, const std::string& consequence) {
  json payload = {{"error", error}};
  if (!reason.empty()) payload["reason"] = reason;
  if (!consequence.empty()) payload["consequence"] = consequence;
  return {"Error", payload};
}

std::optional<json> ParseClientMessage(std::string_view text) {
  // The last argument turns exceptions off: bad text yields a discarded value. Valid JSON that is
  // no object, such as 5 or null, is still returned, so callers check the kind themselves.
  json parsed = json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<long long> ThrottleOf(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("throttle");
  // 2.5 and "2" are turned down, while 0 and negative numbers pass; the range is left to the
  // caller.
  if (it == message.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

std::string MessageText(const json& message) {
  // By default dump throws on invalid UTF-8; the replace handler puts U+FFFD there instead. The
  // indent of -1 keeps the message on one line.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace jexprint::server
