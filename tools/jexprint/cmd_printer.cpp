// `jexprint status`, `cancel` and `capabilities`: one printer, one question.
#include <chrono>
#include <ostream>

#include <nlohmann/json.hpp>

#include "capability_summary.h"
#include "commands.h"
#include "hresult_text.h"
#include "job_status_json.h"
#include "job_status_text.h"
#include "json_lines.h"
#include "printer_open.h"
#include "through_server.h"
#include "upload_cancel.h"

namespace jexprint {

int RunStatus(const CommonOptions& common, const PrinterOptions& options, Streams io) {
  if (const auto code = StatusThroughServer(common, options, io)) return *code;
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  const int code = OpenPrinter(session, options, io);
  if (code != kExitOk) return code;
  // The library opens a printer only when it answers that it can take a job;
  // its job status stays "Error - Buffering" until a job is sent.
  const QueryAnswer answer = session.Query(kKeyJobStatus);
  io.out << "The printer on port " << options.port << " is ready: it answered that it can take a job.\n";
  nlohmann::json event = {{"event", "status"}, {"port", options.port}, {"ready", true}};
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

int RunCancel(const CommonOptions& common, const PrinterOptions& options, Streams io) {
  if (const auto code = CancelThroughServer(common, options, io)) return *code;
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  const int code = OpenPrinter(session, options, io);
  if (code != kExitOk) {
    if (code == kExitBusy)
      io.err << "jexprint: a job that 'jexprint print' runs is cancelled with Ctrl-C in that jexprint.\n";
    return code;
  }
  // No upload runs on this context; the port it holds is given back first so
  // that the library's own exchange can reach the printer.
  const UploadCancelResult result = CancelRunningUpload(session, [](std::chrono::milliseconds) { return true; });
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

int RunCapabilities(const CommonOptions& common, const CapabilitiesOptions& options, Streams io) {
  if (const auto code = CapabilitiesThroughServer(common, options, io)) return *code;
  auto library = LoadLibraryFor(common, io);
  if (!library) return kExitLibrary;
  PrinterSession session(library->api());
  const int code = OpenPrinter(session, options.printer, io);
  if (code != kExitOk) return code;
  const QueryAnswer answer = session.Query(kKeyCapabilities);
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
    if (answer.text.back() != '\n') io.out << "\n";
    EmitJson(io, {{"event", "capabilities"}, {"port", options.printer.port}, {"xml", answer.text}});
    return kExitOk;
  }
  const CapabilitySummary summary = SummarizeCapabilities(answer.text);
  io.out << "Printer on port " << options.printer.port << ":\n"
         << FormatCapabilitySummary(summary, RegisteredExtruders(options.printer.port));
  nlohmann::json event = CapabilitiesJson(summary);
  event["event"] = "capabilities";
  event["port"] = options.printer.port;
  EmitJson(io, event);
  return kExitOk;
}

}  // namespace jexprint
