// `jexprint status`, `cancel` and `capabilities`: one printer, one question.
#include <ostream>

#include "capability_summary.h"
#include "commands.h"
#include "hresult_text.h"
#include "job_status_text.h"
#include "printer_open.h"
#include "through_server.h"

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
  if (answer.hr != kS_OK)
    io.out << "(job status query: " << DescribeHresult(answer.hr) << ")\n";
  else if (ClassifyJobStatus(answer.text) != JobPhase::NotStarted)
    io.out << "Job status: " << JobStatusForPeople(answer.text) << "\n";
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
  const QueryAnswer answer = session.Query(kKeyJobCancel);
  if (answer.hr != kS_OK) {
    io.err << "jexprint: the cancel query failed: " << DescribeHresult(answer.hr) << "\n";
    return kExitFailure;
  }
  io.out << "Cancel sent to the printer on port " << options.port << "; the answer: "
         << CancelAnswerForPeople(answer.text) << "\n";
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
    return kExitOk;
  }
  io.out << "Printer on port " << options.printer.port << ":\n" << FormatCapabilitySummary(SummarizeCapabilities(answer.text));
  return kExitOk;
}

}  // namespace jexprint
