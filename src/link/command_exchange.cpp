/*
 * Sends one text command over a port opened for just that exchange, reads one reply, and turns it
 * into a printer status or a cancel result. Both public queries go through exchangeCommand and
 * branch on its outcome; only a Reply carries text worth parsing. Status replies then pass through
 * getResponseMessage together with the context's last-error flag. AsyncCommand first checks
 * jobState, and on a status query it also records the state number and completion in the context.
 */
#include "link/command_exchange.h"

#include <cstring>

#include "base/diagnostic_log.h"
#include "base/wide_text.h"
#include "device/serial_port.h"
#include "link/status_reply.h"
#include "link/text_operations.h"
#include "platform/serial.h"
#include "state/print_context.h"

namespace jex {

namespace {

constexpr uint32_t kReplyBufferBytes = 128;
constexpr uint32_t kCommandPauseMs = 1000;

// Bounds the wait for the first reply byte on a plain handle; the 3 ms gap
// between bytes set by AcquirePort still ends a reply that has begun.
void BoundReplyWait(platform::Handle port) {
  auto& serial = platform::Serial();
  platform::Timeouts timeouts;
  // When the timeouts cannot be read, the port keeps what AcquirePort set and the exchange still
  // goes ahead.
  if (!serial.GetCommTimeouts(port, &timeouts)) return;
  // With the multiplier at 0, the total limit no longer grows with the 128 bytes asked for; it is
  // the constant alone.
  timeouts.readTotalMultiplier = 0;
  timeouts.readTotalConstant = kReplyFirstByteTimeoutMs;
  serial.SetCommTimeouts(port, timeouts);
}

}  // namespace

ExchangeResult exchangeCommand(PrintContext* context, std::string_view command, uint32_t* errorCode) {
  ExchangeResult result;
  platform::Handle port = AcquirePort(context, errorCode, false);
  // The outcome is still its default, NoPort, so the callers can tell this from a failed write or
  // read.
  if (port == platform::kInvalidHandle) return result;

  auto& serial = platform::Serial();
  BoundReplyWait(port);
  uint32_t written = 0;
  if (!serial.Write(port, command.data(), static_cast<uint32_t>(command.size()), &written, nullptr)) {
    result.outcome = ExchangeOutcome::WriteFailed;
    // Taken before CloseHandle, which may replace the thread's last error.
    result.lastError = platform::GetLastError();
    serial.CloseHandle(port);
    return result;
  }
  serial.Sleep(kCommandPauseMs);

  // Zero-filled because the length comes from the text, not from `received`: a read that succeeds
  // without bytes gives Reply with an empty text.
  char buffer[kReplyBufferBytes] = {};
  uint32_t received = 0;
  if (!serial.Read(port, buffer, kReplyBufferBytes, &received, nullptr)) {
    result.outcome = ExchangeOutcome::ReadFailed;
    serial.CloseHandle(port);
    return result;
  }
  // Forces an end even when all 128 bytes were filled, at the cost of the last byte. The text
  // stops at the first zero byte.
  buffer[kReplyBufferBytes - 1] = 0;
  result.outcome = ExchangeOutcome::Reply;
  result.reply.assign(buffer, strnlen(buffer, kReplyBufferBytes));
  serial.CloseHandle(port);
  return result;
}

int32_t IsPrinterBusy(PrintContext* context, uint32_t* errorCode) {
  if (!context) return 0;
  WriteLog("IsPrinterBusy() Current state: 0x%08X\n", context->jobState.load());
  ExchangeResult exchange = exchangeCommand(context, kStatusQueryCommand, errorCode);
  switch (exchange.outcome) {
    case ExchangeOutcome::NoPort:
    case ExchangeOutcome::ReadFailed:
      return 0;
    case ExchangeOutcome::WriteFailed:
      WriteLog("IsPrinterBusy() Could not query the device: GLE=0x%08X\n", exchange.lastError);
      return 0;
    case ExchangeOutcome::Reply:
      break;
  }
  WriteLog("IsPrinterBusy() Firmware response status: '%S'", exchange.reply.c_str());
  StatusInterpretation status;
  getResponseMessage(exchange.reply, isLastErrorE0(*context), &status);
  // Only the number decides here, not the message. A reply taken as an error never sets
  // stateNumber, so it stays 0 and gives 0, while "j:10,0" gives 1.
  return (status.hasMessage && (status.stateNumber == 10 || status.stateNumber == 9511)) ? 1 : 0;
}

int32_t AsyncCommand(PrintContext* context, char16_t* text, uint32_t capacity, uint32_t* errorCode,
                     const char* command) {
  if (!context || !text || capacity == 0 || !command) return 0;
  const int32_t state = context->jobState.load();
  // In any other job state the port is not touched and `text` is left as it was.
  if (state != JobIdle && state != JobEnded && state != JobCancelling) return 0;
  WriteLog("AsyncCommand() Current state: 0x%08X\n", state);

  const std::string_view commandText(command);
  const bool isCancel = EqualsAsciiNoCase(commandText, kCancelCommand);
  // With no job under way, everything but a cancel is answered here without opening the port.
  if (state == JobIdle && !isCancel) {
    CopyBounded(text, capacity, u"Error - Buffering");
    return 1;
  }

  ExchangeResult exchange = exchangeCommand(context, commandText, errorCode);
  switch (exchange.outcome) {
    case ExchangeOutcome::NoPort:
      CopyBounded(text, capacity, u"Communication error");
      return 0;
    case ExchangeOutcome::WriteFailed:
      WriteLog("AsyncCommand() Could not query the device: GLE=0x%08X\n", exchange.lastError);
      return 0;
    case ExchangeOutcome::ReadFailed:
      return 0;
    case ExchangeOutcome::Reply:
      break;
  }
  WriteLog("AsyncCommand() Firmware response status: '%S'", exchange.reply.c_str());

  if (EqualsAsciiNoCase(commandText, kStatusQueryCommand)) {
    StatusInterpretation status;
    getResponseMessage(exchange.reply, isLastErrorE0(*context), &status);
    // An empty message means nothing in the reply was understood; `text` and the context then stay
    // unchanged and the result is 0.
    if (!status.message.empty()) {
      WriteLog("AsyncCommand() Device status message: '%s'", status.message.c_str());
      context->lastStatusCode.store(status.stateNumber);
      CopyBounded(text, capacity, status.message);
      // Set but not cleared here, so a later status that is not complete leaves the mark standing.
      if (status.completed == 1) context->jobCompleted.store(1);
    }
    return status.hasMessage;
  }
  if (isCancel) {
    if (StartsWithAsciiNoCase(exchange.reply, "ok")) {
      CopyBounded(text, capacity, u"Ending");
      return 1;
    }
    // An "E0" reply counts as handled too, but `text` is not written in that case.
    return StartsWithAsciiNoCase(exchange.reply, "E0") ? 1 : 0;
  }
  // For any other command, getting a reply is enough; its content only goes to the log.
  return 1;
}

}  // namespace jex
