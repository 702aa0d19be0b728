/*
 * Turns the state of the printers and the jobs of the spool into the JSON the server answers with.
 * Each function builds a new value from its arguments and keeps nothing between calls; JobJson
 * also reads the clock. A snapshot feeds the state, job, connection and listing answers, which
 * share the text of OctoPrintState so that they agree, while the file answers come from SpoolJob
 * entries and the URL of the API. What is not known becomes null or its key is left out, and Dump
 * makes text of the finished value.
 */
#include "api_json.h"

#include <optional>

#include "epoch_seconds.h"
#include "push/job_progress.h"
#include "push/push_messages.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

// What /api/version says: slicers check that "api" is there and that "text"
// begins with "OctoPrint"; Moonraker answers the same way.
constexpr char kApiVersion[] = "0.1";
constexpr char kServerVersion[] = "1.5.0";
// The version is joined in as a neighbouring string literal, so the macro has to expand to a
// quoted string.
constexpr char kVersionText[] = "OctoPrint (jexserial print server " JEXPRINT_SERVER_VERSION ")";

// Reads a whole number of one to six digits and gives nullopt for anything else, such as "", "-5",
// "21.5" or "1000000". These checks come first because stoi throws on text without digits and on
// numbers beyond int; six digits reach 999999 at most, which fits.
std::optional<int> Number(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 6 || text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(*text);
}

json OrNull(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

// Rounds down, so 199 of 200 bytes is 99 and 100 appears only once `sent` has reached `total`. A
// total of 0, when no size is known yet or there is nothing to send, gives 0 instead of a division
// by zero.
int Percent(uint64_t sent, uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(sent * 100 / total);
}

// Gives an empty object for a printer that is not professional or whose capabilities have not been
// read. Each heater is added by itself: with "215" for the extruder and no readable bed value, the
// answer has "tool0" with target 215 and no "bed".
json TemperatureJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot) {
  json temperature = json::object();
  if (!printer.professional || !snapshot.capabilities) return temperature;
  // The printer reports the temperatures it sets for the loaded material,
  // not a measurement: they are targets, and the actual value is unknown.
  const auto extruder = Number(snapshot.capabilities->extruderTemperature);
  const auto bed = Number(snapshot.capabilities->platformTemperature);
  if (extruder) temperature["tool0"] = {{"actual", nullptr}, {"target", *extruder}, {"offset", 0}};
  if (bed) temperature["bed"] = {{"actual", nullptr}, {"target", *bed}, {"offset", 0}};
  return temperature;
}

// Shows one job with its upload counts and its history. "percent" is the share of bytes sent, not
// of the print, which JobJson reports under "progress". "cancel" is null until a cancel was sent
// to the printer, whereas "cancelRequested" is reported separately, and an end time of 0 means not
// ended and becomes null.
json JobViewJson(const JobView& job) {
  // Starting from an array keeps the answer a list, "[]", when there are no states; a default json
  // value would be null.
  json states = json::array();
  for (const auto& entry : job.states) states.push_back({{"status", entry.status}, {"at", entry.at}});
  return {{"id", job.id},
          {"name", job.name},
          {"size", job.size},
          {"stage", JobStageName(job.stage)},
          {"outcome", JobOutcomeName(job.outcome)},
          {"sent", job.sent},
          {"total", job.total},
          {"percent", Percent(job.sent, job.total)},
          {"printerStatus", job.printerStatus},
          {"printerAnswer", job.printerAnswer},
          {"cancel", job.cancelSent ? json{{"printerTold", job.cancelTold},
                                           {"answer", job.cancelAnswer},
                                           {"reason", job.cancelReason}}
                                    : json(nullptr)},
          {"states", states},
          {"message", job.message},
          {"cancelRequested", job.cancelRequested},
          {"startedAt", job.startedAt},
          {"endedAt", job.endedAt ? json(job.endedAt) : json(nullptr)}};
}

}  // namespace

// Writes compact text on one line (-1) and leaves characters beyond ASCII as they are (false). The
// library's default handler throws on bytes that are not valid UTF-8, which a file name may hold;
// `replace` puts the replacement character U+FFFD there.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json ErrorJson(const std::string& message) { return {{"error", message}}; }

json ErrorJson(const std::string& message, const std::string& reason) {
  return {{"error", message}, {"reason", reason}};
}

int UploadRefusalStatus(const SpoolRefusal& refusal) {
  switch (refusal.kind) {
    case SpoolRefusal::Content: return 422;
    case SpoolRefusal::NoSpace: return 507;
    default: return 500;
  }
}

json VersionJson() { return {{"api", kApiVersion}, {"server", kServerVersion}, {"text", kVersionText}}; }

// A running job counts as connected whatever the connection field says, so a printer at work is
// not reported as closed.
bool IsOperational(const PrinterSnapshot& snapshot) {
  return snapshot.Running() || snapshot.connection == Connection::Operational;
}

// One state text everywhere (the push messages' too): a job on its way into
// the printer is "Printing", as one the printer prints.
std::string OctoPrintState(const PrinterSnapshot& snapshot) { return PlainStateText(snapshot); }

// Derives the flags from two facts, running and operational, so that they cannot contradict each
// other. A running job gives "printing" or "cancelling", never both, and takes away "ready";
// "closedOrError" is the opposite of "operational". For an idle connected printer just
// "operational" and "ready" are true.
json PrinterStateJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot) {
  const bool running = snapshot.Running();
  // Running() has to imply that the snapshot holds a job, since the stage is read without a
  // further check; the test of `running` must stay in front.
  const bool cancelling = running && snapshot.job->stage == JobStage::Cancelling;
  const bool operational = IsOperational(snapshot);
  json flags = {{"operational", operational},
                {"paused", false},
                {"printing", running && !cancelling},
                {"pausing", false},
                {"cancelling", cancelling},
                {"sdReady", false},
                {"error", false},
                {"ready", operational && !running},
                {"closedOrError", !operational}};
  return {{"temperature", TemperatureJson(printer, snapshot)},
          {"sd", {{"ready", false}}},
          {"state", {{"text", OctoPrintState(snapshot)}, {"flags", flags}}}};
}

json JobJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot,
             const std::optional<SlicerEstimate>& estimate) {
  // The progress as the push messages tell it (job_progress.h): the upload
  // counted within the file's size, the time printed counting up, the
  // slicer's estimate where it wrote one, and 100 only at the printer's end.
  JobProgress progress;
  // Without a job the progress keeps its default values. An estimate that is missing and one
  // without a print time are the same to ComputeProgress: both arrive as nullopt.
  if (snapshot.job)
    progress = ComputeProgress(ProgressFactsOf(*snapshot.job), estimate ? estimate->printSeconds : std::nullopt,
                               EpochSeconds());
  json answer = {{"job", JobInfoJson(snapshot, estimate)},
                 {"progress", ProgressJson(progress)},
                 {"state", OctoPrintState(snapshot)}};
  // What the library reports beyond OctoPrint's fields.
  answer["jexserial"] = {{"printer", printer.id}, {"job", snapshot.job ? JobViewJson(*snapshot.job) : json(nullptr)}};
  return answer;
}

// The port, speed and profile in use are also the sole choices offered, so a client that picks
// from the lists ends up with the current connection. The port is the device path, or the port's
// name when there is no path. json::array is spelled out so that a list of one entry stays a list.
json ConnectionJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot) {
  const json port = printer.device.empty() ? json(printer.portName) : json(printer.device);
  return {{"current",
           {{"state", OctoPrintState(snapshot)},
            {"port", port},
            {"baudrate", printer.baudRate},
            {"printerProfile", "_default"}}},
          {"options",
           {{"ports", json::array({port})},
            {"baudrates", json::array({printer.baudRate})},
            {"printerProfiles", json::array({{{"id", "_default"}, {"name", printer.model}}})},
            {"portPreference", port},
            {"baudratePreference", printer.baudRate},
            {"printerProfilePreference", "_default"},
            {"autoconnect", true}}}};
}

json SettingsJson() {
  return {{"feature", {{"sdSupport", false}}}, {"webcam", {{"streamUrl", ""}, {"webcamEnabled", false}}},
          {"plugins", json::object()}};
}

// The single profile has the id "_default", which ConnectionJson names as current and preferred;
// the two must stay the same. A printer without a model is shown by its port's name, while "model"
// stays empty.
json PrinterProfilesJson(const ServedPrinter& printer) {
  json profile = {{"id", "_default"},
                  {"name", printer.model.empty() ? printer.portName : printer.model},
                  {"model", printer.model},
                  {"current", true},
                  {"default", true},
                  {"heatedBed", true},
                  {"extruder", {{"count", printer.extruders}}}};
  return {{"profiles", {{"_default", profile}}}};
}

// The prints of a kept job as OctoPrint counts them; absent until one ended.
json PrintsJson(const SpoolJob& job) {
  const PrintTally& prints = job.prints;
  // Null tells FileJson to leave the key out, and it keeps the "last" entry from showing a print
  // that never was.
  if (prints.successes + prints.failures == 0) return nullptr;
  return {{"success", prints.successes},
          {"failure", prints.failures},
          {"last", {{"date", prints.lastAt}, {"success", prints.lastSuccess}, {"printTime", prints.lastSeconds}}}};
}

json FileJson(const SpoolJob& job, const std::string& base) {
  const std::string resource = base + "/files/local/" + EncodePathSegment(job.name);
  // The download beside the API: ".../api" becomes ".../downloads".
  const std::string download = base.substr(0, base.size() - 4) + "/downloads/files/local/" + EncodePathSegment(job.name);
  json file = {{"name", job.name},
          {"display", job.name},
          {"path", job.name},
          {"origin", "local"},
          {"type", "machinecode"},
          {"typePath", json::array({"machinecode", "gcode"})},
          {"size", job.size},
          {"date", job.receivedAt},
          {"refs", {{"resource", resource}, {"download", download}}},
          {"jexserial",
           {{"id", job.id},
            {"state", SpoolJobLabel(job)},
            {"note", job.note},
            {"outcome", job.outcome.empty() ? json(nullptr) : json(job.outcome)},
            {"endedAt", job.endedAt ? json(job.endedAt) : json(nullptr)},
            {"printer", job.ranOn.empty() ? json(nullptr) : json(job.ranOn)}}}};
  if (json prints = PrintsJson(job); !prints.is_null()) file["prints"] = std::move(prints);
  return file;
}

json FilesJson(const std::vector<SpoolJob>& jobs, const std::string& base, uint64_t free, uint64_t total) {
  json files = json::array();
  for (const auto& job : jobs) files.push_back(FileJson(job, base));
  return {{"files", files}, {"free", free}, {"total", total}};
}

// Answers an upload that has been stored. A file that is to be printed is also reported as
// selected, even if the client did not ask for that: print true and select false give
// "effectiveSelect" true.
json UploadCreatedJson(const SpoolJob& job, const std::string& base, bool print, bool select) {
  const std::string resource = base + "/files/local/" + EncodePathSegment(job.name);
  return {{"files",
           {{"local",
             {{"name", job.name},
              {"path", job.name},
              {"display", job.name},
              {"origin", "local"},
              {"refs", {{"resource", resource}}}}}}},
          {"done", true},
          {"effectivePrint", print},
          {"effectiveSelect", select || print},
          {"jexserial", {{"id", job.id}, {"printer", job.printerId}}}};
}

// Puts the printer, its capabilities, its current job and its kept jobs into one entry. Until the
// capabilities have been read, "materials" is an empty list, and "temperatures" and "bedWidth" are
// null.
json ServedPrinterJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot,
                       const std::vector<SpoolJob>& stored) {
  json materials = json::array();
  json temperatures = nullptr;
  json bedWidth = nullptr;
  if (snapshot.capabilities) {
    for (const auto& row : snapshot.capabilities->materials)
      materials.push_back({{"slot", row.slot}, {"name", row.displayName}, {"type", row.materialType},
                           {"color", row.color}});
    // Unlike TemperatureJson, this keeps both keys and gives null for a value that cannot be read,
    // so a reader finds the same fields for each professional printer with capabilities.
    if (printer.professional)
      temperatures = {{"extruder", OrNull(Number(snapshot.capabilities->extruderTemperature))},
                      {"bed", OrNull(Number(snapshot.capabilities->platformTemperature))}};
    // The width may be missing as a whole or lack a figure in millimetres; both are tested before
    // the value is read, and otherwise null stays.
    if (snapshot.capabilities->outputAreaWidth && snapshot.capabilities->outputAreaWidth->millimetres)
      bedWidth = *snapshot.capabilities->outputAreaWidth->millimetres;
  }
  json jobs = json::array();
  for (const auto& job : stored) {
    // The running job is kept too, and labelled as printing from the moment
    // it is handed to the printer's thread.
    const bool running = snapshot.Running() && snapshot.job->id == job.id;
    // The snapshot decides the state of the running job, and the spool's label that of the others.
    // The print counts are given here even when both are 0, where FileJson leaves "prints" out.
    jobs.push_back({{"id", job.id},
                    {"name", job.name},
                    {"size", job.size},
                    {"receivedAt", job.receivedAt},
                    {"state", running ? "printing" : SpoolJobLabel(job)},
                    {"note", job.note},
                    {"outcome", job.outcome.empty() ? json(nullptr) : json(job.outcome)},
                    {"endedAt", job.endedAt ? json(job.endedAt) : json(nullptr)},
                    {"prints", {{"success", job.prints.successes}, {"failure", job.prints.failures}}}});
  }
  // "busy" is also true while an upload is reserved and no job runs yet, so it can be true when
  // "job" is null. The id is encoded in "path" alone; "id" holds it as it is.
  return {{"id", printer.id},
          {"portName", printer.portName},
          {"model", printer.model},
          {"device", printer.device},
          {"extruders", printer.extruders},
          {"path", "/printers/" + EncodePathSegment(printer.id) + "/"},
          {"state", OctoPrintState(snapshot)},
          {"connection",
           {{"state", ConnectionName(snapshot.connection)},
            {"text", snapshot.connectionText},
            {"checkedAt", snapshot.checkedAt}}},
          {"busy", snapshot.Running() || snapshot.uploadReserved},
          {"job", snapshot.job ? JobViewJson(*snapshot.job) : json(nullptr)},
          {"materials", materials},
          {"temperatures", temperatures},
          {"bedWidth", bedWidth},
          {"capabilitiesAt", snapshot.capabilitiesAt},
          {"storedJobs", jobs}};
}

}  // namespace jexprint::server
