/*
 * Turns two kinds of number into words, each through its own constant table searched from top to
 * bottom: the library's HRESULT codes and the tool's exit codes. A number missing from its table
 * still gets an answer, either its hexadecimal form or a general phrase, so callers need no error
 * path.
 */
#include "hresult_text.h"

#include <cstdio>

namespace jexprint {

namespace {

struct HresultEntry {
  int32_t code;
  const char* name;
  const char* meaning;
};

// The first match wins, so each code belongs here once. A row added here reaches both the short
// name and the full description.
constexpr HresultEntry kHresults[] = {
    {kS_OK, "S_OK", "success"},
    {kE_INVALIDARG, "E_INVALIDARG", "an argument is not valid, or no printer matches it"},
    {kE_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {kE_NOINTERFACE, "E_NOINTERFACE", "the printer cannot be opened: it is busy or its port is in use"},
    {kE_FAIL, "E_FAIL", "the request failed or is not known to the library"},
    {kE_ACCESSDENIED, "E_ACCESSDENIED", "refused: the printer is busy and no earlier answer is cached"},
    {kE_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "not enough memory for the job"},
};

}  // namespace

std::string HresultName(int32_t hr) {
  for (const auto& entry : kHresults)
    if (entry.code == hr) return entry.name;
  char text[16];
  // The cast gives %X the unsigned value it expects: -2147024809 prints as 0x80070057. That takes
  // 10 characters and the terminating NUL, so 16 bytes are enough.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string DescribeHresult(int32_t hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  for (const auto& entry : kHresults)
    if (entry.code == hr) return std::string(code) + " (" + entry.name + ", " + entry.meaning + ")";
  return std::string(code) + " (an unknown result code)";
}

namespace {

struct ExitCodeEntry {
  int code;
  const char* meaning;
};

// The help prints the rows in this order. A code without a row is missing from the help, and
// ExitCodeMeaning answers it with its general phrase.
constexpr ExitCodeEntry kExitCodes[] = {
    {kExitOk, "success (for print: the printer reported the job complete)"},
    {kExitFailure, "any other failure"},
    {kExitUsage, "wrong command line"},
    {kExitLibrary, "the library cannot be loaded"},
    {kExitNoPrinter, "no printer is registered for that port, or its configuration cannot be read"},
    {kExitBusy, "the printer is busy, or its port is in use by another program (serve: its address is in use)"},
    {kExitJobFile, "the job file cannot be read or is refused (empty, a folder, not text; with --strict, moves that would not print as sliced)"},
    {kExitNotSent, "the job could not be prepared, nothing was sent (encrypted models: the job key)"},
    {kExitUploadFailed, "the upload stopped before the whole job was sent"},
    {kExitPrinterError, "the printer reported an error for the job"},
    {kExitCancelled, "cancelled by the user (Ctrl-C); the output says what the printer answered"},
    {kExitCommunication, "the printer stopped answering"},
    {kExitTimeout, "--timeout ran out before the printer reported the end of the job"},
    {kExitKept, "setup kept a printer that is registered already (--force replaces it)"},
    {kExitPreflight, "the pre-flight check refused the job: its material, temperatures, extruders or size do not "
                     "suit the printer (--force prints it anyway)"},
    {kExitSignalBase + 1, "ended by SIGHUP, after cancelling a running job as Ctrl-C does"},
    {kExitSignalBase + 2, "Ctrl-C ended jexprint at once (a second one during print or demo, or one "
                          "elsewhere); temporary files removed"},
    {kExitSignalBase + 15, "ended by SIGTERM, after cancelling a running job as Ctrl-C does"},
};

}  // namespace

std::string ExitCodeHelp() {
  std::string text = "Exit codes:\n";
  char line[160];
  for (const auto& entry : kExitCodes) {
    // snprintf cuts what does not fit. Number, spaces, line feed and NUL take 8 of the 160 bytes,
    // so a meaning longer than 152 characters would lose its end and the line feed, and the next
    // row would run on from it.
    std::snprintf(line, sizeof line, "%4d  %s\n", entry.code, entry.meaning);
    text += line;
  }
  return text;
}

std::string ExitCodeMeaning(int code) {
  for (const auto& entry : kExitCodes)
    if (entry.code == code) return entry.meaning;
  // Reached for codes such as 130 + 1, which no row holds.
  return "an exit code of its own";
}

}  // namespace jexprint
