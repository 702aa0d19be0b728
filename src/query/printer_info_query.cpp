#include "query/printer_info_query.h"

#include "base/diagnostic_log.h"
#include "device/port_discovery.h"
#include "device/serial_port.h"
#include "link/command_exchange.h"
#include "link/text_operations.h"
#include "query/cartridge_reply.h"
#include "query/temperature_reply.h"
#include "state/print_context.h"

namespace jex {

namespace {

void ReopenPort(PrintContext& context, bool wasOpen) {
  if (!wasOpen) return;
  uint32_t errorCode = 0;
  context.portHandle.store(AcquirePort(&context, &errorCode, true));
}

// Finds the printer's port again (it may have moved to another port). The
// discovery fills its fields step by step, so it runs on a scratch context, and
// the context takes the result as a whole under its port lock: a job status
// query on another thread takes path and speed under the same lock and never
// sees them half rewritten.
bool RefreshPort(PrintContext& context) {
  PrintContext found;
  found.printerName = context.printerName;
  found.portName = context.portName;
  if (!GetCOMPort(&found)) return false;
  ReplacePortIdentity(context, CurrentPortIdentity(found));
  return true;
}

void LogCartridge(int extruder, const CartridgeInfo* cartridge) {
  if (!cartridge) return;
  if (extruder == 1) {
    WriteLog("AsyncQueryPrintInfoCommand() Cartridge 1 name: '%S', color: '%S'\n", cartridge->name, cartridge->color);
  } else {
    WriteLog("AsyncQueryPrintInfoCommand() Cartridge 2 name: '%S', color: '%S'\n", cartridge->name, cartridge->color);
  }
}

}  // namespace

int32_t AsyncQueryPrintInfoCommand(void** contextRef, const char16_t* output, uint32_t capacity,
                                   const char* command) {
  PrintContext* context = contextRef ? static_cast<PrintContext*>(*contextRef) : nullptr;
  if (!context || !output || capacity == 0 || !command) return 0;
  const bool wasOpen = context->portHandle.load() != platform::kInvalidHandle;
  const int32_t state = context->jobState.load();
  if (state != JobIdle && state != JobEnded) return 0;
  WriteLog("AsyncQueryPrintInfoCommand() Current state: 0x%08X\n", state);

  if (!RefreshPort(*context)) {
    WriteLog("AsyncQueryPrintInfoCommand() GetCOMPort failed!");
    return 0;
  }
  if (wasOpen) {
    WriteLog("AsyncQueryPrintInfoCommand() Port has been opened\n");
    ClosePortHandle(*context);
  }

  uint32_t errorCode = 0;
  ExchangeResult exchange = exchangeCommand(context, command, &errorCode);
  int32_t result = 0;
  switch (exchange.outcome) {
    case ExchangeOutcome::NoPort:
    case ExchangeOutcome::ReadFailed:
      break;
    case ExchangeOutcome::WriteFailed:
      WriteLog("AsyncQueryPrintInfoCommand() Could not query the device: GLE=0x%08X\n", exchange.lastError);
      break;
    case ExchangeOutcome::Reply: {
      const std::string& reply = exchange.reply;
      WriteLog("AsyncQueryPrintInfoCommand() Device response: '%S'", reply.c_str());
      const std::string_view commandText(command);
      if (EqualsAsciiNoCase(commandText, kCartridgeQueryCommand)) {
        // A two-extruder printer reports both cartridges, one line each.
        if (ReadCartridgeReply(reply, &context->cartridge1, &context->cartridge2, LogCartridge) > 0) result = 1;
      } else if (EqualsAsciiNoCase(commandText, kTemperatureQueryCommand)) {
        ParseTemperatureReply(reply.c_str(), &context->cartridge1);
        if (context->cartridge1) {
          WriteLog("AsyncQueryPrintInfoCommand() TemperatureInfo: '%S'\n",
                   context->cartridge1->temperatureInfo.c_str());
        }
        result = 1;
      } else {
        result = 1;
      }
      break;
    }
  }
  ReopenPort(*context, wasOpen);
  return result;
}

}  // namespace jex
