#pragma once
// The short text header in front of every job: the machine type, the layer
// count and the filament total. Plain jobs carry it in a GCode buffer ahead of
// the G-code; encrypted jobs carry it inside the 3w container.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "gcode/gcode.h"

namespace jex {

// The three header layouts (as printf formats):
//  1 "; filename = jex.3w\r\n; machine = %s\n; total_layers = %d\r\n; total_filament = %.2f\r\n; extruder = 1\r\n"
//  2 "; filename = jex.3w\r\n; machine = %s\r\n; total_layers = %d\r\n; total_filament = %.2f\r\n"
//    "; extruder_filament = %.2f:0.0\r\n; extruder = %d\r\n"
//  3 "; filename = jex.3w\r\n; machine = %s\n; total_layers = %d\r\n; total_filament = %.2f\r\n; extruder = %d\r\n"
enum class HeaderFormat { Plain1 = 1, Plain2 = 2, Encrypted3 = 3 };

// The row of the plain-job model table for a device id (exact comparison).
struct HeaderModel {
  const char* machine;
  HeaderFormat format;
};
HeaderModel headerModelFor(std::u16string_view deviceId);

// The header text of `format`; `extruder` is used by formats 2 and 3 only.
// Numbers are written without the locale: "." is the decimal point.
std::string formatHeaderText(HeaderFormat format, std::string_view machine, int32_t totalLayers,
                             double totalFilament, int32_t extruder);

// The room for a plain header, terminator included; longer text is cut.
constexpr size_t kPlainHeaderCapacity = 260;

// The plain header of a job for `deviceId`: the model table's format and
// machine, the extruder from `extruderMask` (1 when it is 0), cut to 259 bytes.
std::string plainHeaderText(std::u16string_view deviceId, int32_t extruderMask, int32_t totalLayers,
                            double totalFilament);

// The plain header of the job text `jobText` (up to its first zero byte) for
// `deviceId`: the statistics scan of the text, then plainHeaderText.
std::string plainJobHeader(std::string_view jobText, std::u16string_view deviceId);

// Fills `gcode` with the plain job for `deviceId`: header text + the
// zero-terminated `jobBytes`, cursor at the start. Answers Ok, having released
// `jobBytes`; ErrArg when the buffer cannot be filled (`jobBytes` kept).
// For an encoding device the buffer holds the job text alone, the answer is Ok
// and `jobBytes` stays with the caller.
Result initHeader(GCode& gcode, std::unique_ptr<char[]>&& jobBytes, std::u16string_view deviceId);

}  // namespace jex
