#pragma once
// Names that come from outside and end up as file names or URL parts.
#include <string>
#include <string_view>

namespace jexprint::server {

// The base name of an uploaded file as a client named it, made safe to
// store and show: no folder part (either separator), no "..", no control
// characters, no leading dot, valid UTF-8, at most 120 bytes; "job.gcode"
// when nothing is left.
std::string SafeJobName(std::string_view clientName);
// The URL segment of a printer: its port name, with every character other
// than letters, digits, '.', '_' and '-' turned into '_'.
std::string PrinterIdFor(std::string_view portName);

}  // namespace jexprint::server
