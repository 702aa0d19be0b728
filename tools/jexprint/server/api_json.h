#pragma once
// The JSON the server answers with: the OctoPrint shapes that slicers and
// OctoPrint clients read (/api/version, /api/job, /api/printer,
// /api/connection, /api/files), and the server's own listing of its
// printers, which the web page and the command line read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printer_registry.h"
#include "printer_snapshot.h"
#include "slicer_estimate.h"
#include "spool.h"

namespace jexprint::server {

using json = nlohmann::json;

// Text for the wire; never throws on odd bytes in names.
std::string Dump(const json& value);
json ErrorJson(const std::string& message);
// {"error": sentence, "reason": short code}, for a refusal a program acts on.
json ErrorJson(const std::string& message, const std::string& reason);
// The HTTP status of an upload the spool refused: 422 for a file that is not
// a G-code job, 507 when the spool's disk is full, 500 for other failures of
// the disk.
int UploadRefusalStatus(const SpoolRefusal& refusal);

json VersionJson();
// The OctoPrint state text: "Operational", "Printing", "Offline", ...
std::string OctoPrintState(const PrinterSnapshot& snapshot);
// Whether the printer is connected in OctoPrint's sense (/api/printer
// answers 409 otherwise).
bool IsOperational(const PrinterSnapshot& snapshot);
json PrinterStateJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot);
// `estimate`: the slicer's estimate of the snapshot's job, where known.
json JobJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot,
             const std::optional<SlicerEstimate>& estimate);
json ConnectionJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot);
json SettingsJson();
json PrinterProfilesJson(const ServedPrinter& printer);
// `base` is the URL of the printer's API ("http://host:port/printers/x/api").
json FileJson(const SpoolJob& job, const std::string& base);
json FilesJson(const std::vector<SpoolJob>& jobs, const std::string& base, uint64_t free, uint64_t total);
json UploadCreatedJson(const SpoolJob& job, const std::string& base, bool print, bool select);

// The server's own view of a printer (GET /printers, /printers/<id>).
json ServedPrinterJson(const ServedPrinter& printer, const PrinterSnapshot& snapshot,
                       const std::vector<SpoolJob>& stored);

}  // namespace jexprint::server
