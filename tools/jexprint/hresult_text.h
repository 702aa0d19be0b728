#pragma once
// HRESULT codes of the exports in words, and the tool's exit codes.
#include <cstdint>
#include <string>

namespace jexprint {

constexpr int32_t kS_OK = 0;
constexpr int32_t kE_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t kE_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kE_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t kE_ACCESSDENIED = static_cast<int32_t>(0x80070005u);
constexpr int32_t kE_INSUFFICIENT_BUFFER = static_cast<int32_t>(0x8007007Au);

// The exit codes; `--help` lists them.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,         // anything not listed below
  kExitUsage = 2,           // wrong command line
  kExitLibrary = 3,         // the library cannot be loaded
  kExitNoPrinter = 4,       // no printer registered for that port, or its configuration is unreadable
  kExitBusy = 5,            // the printer is busy or its port in use; for serve, the address is in use
  kExitJobFile = 6,         // the job file cannot be read, or print refuses it
  kExitNotSent = 7,         // the job could not be prepared, so nothing was sent
  kExitUploadFailed = 8,    // the upload stopped before the whole job was sent
  kExitPrinterError = 9,    // the printer reported an error for the job
  kExitCancelled = 10,      // cancelled by the user
  kExitCommunication = 11,  // the printer stopped answering
  kExitTimeout = 12,        // --timeout ran out before the printer reported the end of the job
  kExitKept = 13,           // setup left an existing registration as it was
  kExitPreflight = 14,      // the pre-flight check refused the job: it does not suit the printer
  // 128 + the signal's number: a second Ctrl-C (130), or SIGTERM (143) and
  // SIGHUP (129), which cancel a running job as Ctrl-C does before ending.
  kExitSignalBase = 128,
};

// "E_INVALIDARG" and the like; "0x%08X" for codes without a name.
std::string HresultName(int32_t hr);
// "0x80070057 (E_INVALIDARG, an argument is not valid)".
std::string DescribeHresult(int32_t hr);
// The exit code table for `--help`.
std::string ExitCodeHelp();
// One code's meaning, as the table gives it.
std::string ExitCodeMeaning(int code);

}  // namespace jexprint
