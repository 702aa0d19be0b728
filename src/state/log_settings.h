#pragma once
// The two switches that turn the diagnostic log on for a printer: the log path
// in its configuration, and the debug value in the device tree.
#include <optional>
#include <string>

#include "base/diagnostic_log.h"
#include "state/print_context.h"

namespace jex {

// What a printer's configuration says about the log.
struct LogSettings {
  // The psk3dx:log texts that follow a psk3dx:debug element (joined by line
  // feeds when there are several); empty when none names a path.
  std::u16string logPath;
  // A psk3dx:debug element holds "verbose" (in any case): the log then also
  // takes the bytes of every packet an upload sends.
  bool verbose = false;
};

// True when the device tree's print key holds the debug value.
bool IsRegistryDebugSwitchOn();
// The log settings of the printer's configuration, or nothing when the
// configuration cannot be read.
std::optional<LogSettings> ReadLogSettings(const PrintContext& context);

// The upload dumps each packet's bytes only for a printer whose configuration
// asks for the verbose log, and only while the log goes somewhere.
inline bool PacketDumpsWanted(const PrintContext& context) { return context.verboseLog && IsLogOutputOn(); }

}  // namespace jex
