// `jexprint status`, `cancel` and `capabilities`: one printer, one question;
// `status` without a port asks every registered printer.
#include <chrono>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "capability_summary.h"
#include "catalogue_file.h"
#include "commands.h"
#include "device_tree_dir.h"
#include "host_system.h"
#include "hresult_text.h"
#include "job_status_json.h"
#include "job_status_text.h"
#include "json_lines.h"
#include "printer_open.h"
#include "settings_paths.h"
#include "through_server.h"
#include "upload_cancel.h"

namespace jexprint {

namespace {

// Every registered printer, opened one after the other: one line each.
int StatusOfAll(const CommonOptions& common, const PrinterOptions& options, Streams io) {
  // A value means the server answered for its printers; only without one are the printers opened
  // from this process.
  if (const auto code = StatusOfAllThroughServer(common, io)) return *code;
  // ResolveSettingsPaths takes no arguments, so --device-tree and the other folder options can
  // reach it only through the environment variables set here. Swapping the two lines would ignore
  // them.
  ApplyCommonOptions(common);
  const SettingsPaths paths = ResolveSettingsPaths();
  if (DeviceTreeIsRegistry()) {
    io.err << "jexprint: the registry holds the printers; give the printer's port with --port\n";
    return kExitUsage;
  }
  const auto catalogue = ReadCatalogueFile(CataloguePath(paths));
  if (!catalogue) {
    io.err << "jexprint: cannot read the catalogue '" << CataloguePath(paths) << "'\n";
    return kExitFailure;
  }
  const auto printers = ListRegisteredPrinters(paths.deviceTree, *catalogue);
  if (printers.empty()) {
    io.err << "jexprint: no printer is registered in the device tree '" << paths.deviceTree
           << "' ('jexprint setup' registers a plugged-in one)\n";
    return kExitNoPrinter;
  }
  // Loaded once and shared by the loop, after the checks that need no library, so a missing
  // catalogue or an empty tree is reported first.
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  io.out << "No print server runs; the registered printers, each asked directly:\n";
  for (const auto& printer : printers) {
    // A new session for each turn, destroyed at its end, so one printer is let go before the next
    // is opened.
    PrinterSession session(library->api());
    // Both output streams end in this buffer, because a printer that fails to open should become
    // part of its own line in the list and not print a separate error.
    std::ostringstream why;
    const Streams quiet{why, why};
    // A copy keeps the caller's printer name for the library's log; only the port changes from
    // printer to printer.
    PrinterOptions one = options;
    one.port = printer.portName;
    const int code = OpenPrinter(session, one, quiet);
    nlohmann::json event = {{"event", "status"}, {"port", printer.portName}, {"model", printer.model->model},
                            {"ready", code == kExitOk}};
    std::string text;
    if (code == kExitOk) {
      text = "ready: it answered that it can take a job";
      const QueryAnswer answer = session.Query(kKeyJobStatus);
      if (answer.hr == kS_OK) {
        // A phase of NotStarted is left out of the text, as it would only blur the word `ready`.
        // The JSON event carries the raw answer in either case.
        if (ClassifyJobStatus(answer.text) != JobPhase::NotStarted)
          text += " (job status: " + JobStatusForPeople(answer.text) + ")";
        event["answer"] = answer.text;
        event["answerFields"] = JobStatusFields(answer.text);
      }
    } else {
      // The sentence OpenPrinter gives, without its lead.
      text = why.str();
      // Cuts after the first quote, colon and space: a message ending in `port 'A': no answer`
      // becomes `no answer`. The 3 is the length of that mark. A message without it is kept whole.
      const auto colon = text.find("': ");
      if (colon != std::string::npos) text = text.substr(colon + 3);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // The trailing line ends were removed above, so the reason fits on the printer's single
      // line; the event repeats it beside the numeric exit code for scripts.
      text = "not ready: " + text;
      event["reason"] = text;
      event["code"] = code;
    }
    io.out << "  " << printer.portName << "  " << printer.model->model << "  " << text << "\n";
    EmitJson(io, event);
  }
  // A printer that is not ready does not make the command fail: its state is in its line and its
  // event, and the exit code says only that the list was made.
  return kExitOk;
}

}  // namespace

int RunStatus(const CommonOptions& common, const PrinterOptions& options, Streams io) {
  // Without a port the question goes to every printer, and that path tries the server by a call of
  // its own.
  if (options.port.empty()) return StatusOfAll(common, options, io);
  if (const auto code = StatusThroughServer(common, options, io)) return *code;
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  // OpenPrinter writes the reason for a failure to the stream itself, so only its code is passed
  // on.
  const int code = OpenPrinter(session, options, io);
  if (code != kExitOk) return code;
  // The library opens a printer only when it answers that it can take a job;
  // its job status stays "Error - Buffering" until a job is sent.
  const QueryAnswer answer = session.Query(kKeyJobStatus);
  io.out << "The printer on port " << options.port << " is ready: it answered that it can take a job.\n";
  nlohmann::json event = {{"event", "status"}, {"port", options.port}, {"ready", true}};
  // A failed status query is only noted and the command still returns success, because opening the
  // printer has already shown that it can take a job.
  if (answer.hr != kS_OK) {
    io.out << "(job status query: " << DescribeHresult(answer.hr) << ")\n";
  } else {
    if (ClassifyJobStatus(answer.text) != JobPhase::NotStarted) {
      io.out << "Job status: " << JobStatusForPeople(answer.text) << "\n";
      event["jobStatus"] = JobStatusForPeople(answer.text);
    }
    event["answer"] = answer.text;
    event["answerFields"] = JobStatusFields(answer.text);
  }
  EmitJson(io, event);
  return kExitOk;
}

// A job id and a port take separate paths. An id has meaning only to the print server, so that
// branch ends in an error when no server runs and never goes on to a printer; a port is tried
// through the server first and then directly.
int RunCancel(const CommonOptions& common, const CancelOptions& cancel, Streams io) {
  if (!cancel.jobId.empty()) {
    if (const auto code = CancelJobThroughServer(common, cancel.jobId, io)) return *code;
    io.err << "jexprint: no print server runs on this machine; a job's id names a job of the print server "
              "('jexprint cancel --port NAME' tells a printer directly)\n";
    return kExitFailure;
  }
  const PrinterOptions& options = cancel.printer;
  if (const auto code = CancelThroughServer(common, options, io)) return *code;
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  const int code = OpenPrinter(session, options, io);
  if (code != kExitOk) {
    // A busy port often belongs to another jexprint that is still printing, and that process has
    // to cancel its own upload, so the user is pointed there.
    if (code == kExitBusy)
      io.err << "jexprint: a job that 'jexprint print' runs is cancelled with Ctrl-C in that jexprint.\n";
    return code;
  }
  // No upload runs on this context; the port it holds is given back first so
  // that the library's own exchange can reach the printer.
  const UploadCancelResult result = CancelRunningUpload(session, [](std::chrono::milliseconds) { return true; });
  // Sent before the result is tested, so scripts get the event for a failed cancel too, with
  // printerTold false and the reason.
  EmitJson(io, {{"event", "cancel"}, {"port", options.port}, {"printerTold", result.printerTold},
                {"answer", result.answer}, {"reason", result.why}});
  if (!result.printerTold) {
    io.err << "jexprint: the printer on port " << options.port << " could not be told to cancel: " << result.why
           << "\n";
    return kExitCommunication;
  }
  io.out << "Cancel sent to the printer on port " << options.port << "; the answer: "
         << CancelAnswerForPeople(result.answer) << "\n";
  return kExitOk;
}

// Asks the server first, then the printer itself. The answer leaves in one of two forms: the
// merged text unchanged, or a summary with its JSON counterpart.
int RunCapabilities(const CommonOptions& common, const CapabilitiesOptions& options, Streams io) {
  if (const auto code = CapabilitiesThroughServer(common, options, io)) return *code;
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  const int code = OpenPrinter(session, options.printer, io);
  if (code != kExitOk) return code;
  const QueryAnswer answer = session.Query(kKeyCapabilities);
  // Two failures are kept apart: a query that returns an error gives the general failure code,
  // while one that succeeds with empty text means the printer stayed silent and gives the
  // communication code.
  if (answer.hr != kS_OK) {
    io.err << "jexprint: the printer's capabilities could not be read: " << DescribeHresult(answer.hr) << "\n";
    return kExitFailure;
  }
  if (answer.text.empty()) {
    io.err << "jexprint: the printer did not answer the cartridge query and no earlier answer is cached\n";
    return kExitCommunication;
  }
  if (options.xml) {
    io.out << answer.text;
    // back() needs a text that is not empty, which the test above has made sure of. The line end
    // is added for the terminal only; the event holds the text as it came.
    if (answer.text.back() != '\n') io.out << "\n";
    EmitJson(io, {{"event", "capabilities"}, {"port", options.printer.port}, {"xml", answer.text}});
    return kExitOk;
  }
  const CapabilitySummary summary = SummarizeCapabilities(answer.text);
  io.out << "Printer on port " << options.printer.port << ":\n"
         << FormatCapabilitySummary(summary, RegisteredExtruders(options.printer.port));
  // The same fields as in the `material` event of print, under another event name and with the
  // port added.
  nlohmann::json event = CapabilitiesJson(summary);
  event["event"] = "capabilities";
  event["port"] = options.printer.port;
  EmitJson(io, event);
  return kExitOk;
}

}  // namespace jexprint
