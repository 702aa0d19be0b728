#pragma once
// One command/reply exchange with the printer outside an upload, and the two
// operations built on the status query and the cancel command.
#include <cstdint>
#include <string>
#include <string_view>

namespace jex {

struct PrintContext;

constexpr char kStatusQueryCommand[] = "JEXv3/query=j";
constexpr char kCancelCommand[] = "JEXv3/config=print:[cancel]";

// How long a plain read waits for the printer's first byte. The firmware
// answers well within the 1000 ms pause before the read; the bound only keeps a
// silent printer from holding the host's thread for ever.
constexpr uint32_t kReplyFirstByteTimeoutMs = 2000;

enum class ExchangeOutcome { NoPort, WriteFailed, ReadFailed, Reply };

struct ExchangeResult {
  ExchangeOutcome outcome = ExchangeOutcome::NoPort;
  std::string reply;        // the reply text (at most 127 bytes) for Reply
  uint32_t lastError = 0;   // the platform's code of a failed write
};

// Opens the port (plain I/O), writes `command` once, waits 1000 ms, reads once
// into a 128-byte buffer and closes the port. `errorCode` receives the open's
// error as AcquirePort gives it.
ExchangeResult exchangeCommand(PrintContext* context, std::string_view command, uint32_t* errorCode);

// 1 when the printer reports the state 10 or 9511 (free for a job), 0 otherwise.
int32_t IsPrinterBusy(PrintContext* context, uint32_t* errorCode);

// The job status or cancel exchange for Query; copies the status text into
// `text` (capacity in wide characters, bounded and terminated). 1 or 0.
int32_t AsyncCommand(PrintContext* context, char16_t* text, uint32_t capacity, uint32_t* errorCode,
                     const char* command);

}  // namespace jex
