#pragma once
// The two switches that turn the diagnostic log on for a printer: the log path
// in its configuration, and the debug value in the device tree.
#include <optional>
#include <string>

namespace jex {

struct PrintContext;

// True when the device tree's print key holds the debug value.
bool IsRegistryDebugSwitchOn();
// The log path text of the printer's configuration, or nothing when the
// configuration cannot be read.
std::optional<std::u16string> ReadLogSettings(const PrintContext& context);

}  // namespace jex
