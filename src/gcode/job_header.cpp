/*
 * Builds the text header of a job from its statistics and puts it in front of the job in a GCode
 * buffer. The device id picks a machine name and a layout, the statistics scan supplies the
 * numbers, and the layout decides the line ends and the extruder lines. initHeader runs the whole
 * chain and leaves the header out of the buffer for encoding devices.
 */
#include "gcode/job_header.h"

#include <charconv>
#include <cstring>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "device/supported_devices.h"
#include "gcode/job_statistics.h"
#include "gcode/number_text.h"

namespace jex {

namespace {

struct ModelRow {
  std::u16string_view id;
  HeaderModel model;
};

// Searched from the top with an exact, case-sensitive match; an id not listed here gets
// kOtherModel and with it the format 2 layout.
constexpr ModelRow kModelTable[] = {
    {u"VID_6B2E&PID_0A11", {"TamberM1", HeaderFormat::Plain1}},
    {u"VID_6B2E&PID_0A12", {"TamberM1", HeaderFormat::Plain1}},
    {u"VID_6B2E&PID_0A13", {"TamberM1", HeaderFormat::Plain1}},
    {u"VID_6B2E&PID_0A14", {"TamberM2", HeaderFormat::Plain1}},
};
constexpr HeaderModel kOtherModel = {"TamberM3", HeaderFormat::Plain2};

void AppendInt(std::string& out, int32_t value) {
  // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of room
  // and its error code needs no check.
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void AppendFixed2(std::string& out, double value) {
  char digits[kFixed2Capacity];
  out.append(digits, FormatFixed2(value, digits));
}

}  // namespace

HeaderModel headerModelFor(std::u16string_view deviceId) {
  for (const ModelRow& row : kModelTable)
    if (row.id == deviceId) return row.model;
  return kOtherModel;
}

std::string formatHeaderText(HeaderFormat format, std::string_view machine, int32_t totalLayers,
                             double totalFilament, int32_t extruder) {
  std::string text;
  text.reserve(160 + machine.size());
  text += "; filename = jex.3w\r\n; machine = ";
  text += machine;
  // Only format 2 ends the machine line in CR LF; the firmware reads the
  // other two with a bare LF there.
  text += format == HeaderFormat::Plain2 ? "\r\n" : "\n";
  text += "; total_layers = ";
  AppendInt(text, totalLayers);
  text += "\r\n; total_filament = ";
  AppendFixed2(text, totalFilament);
  text += "\r\n";
  // Format 2 repeats the total as the first of two figures and fixes the second at 0.0: a total of
  // 3.5 gives "3.50:0.0".
  if (format == HeaderFormat::Plain2) {
    text += "; extruder_filament = ";
    AppendFixed2(text, totalFilament);
    text += ":0.0\r\n";
  }
  text += "; extruder = ";
  // Format 1 writes 1 whatever the caller passes.
  AppendInt(text, format == HeaderFormat::Plain1 ? 1 : extruder);
  text += "\r\n";
  return text;
}

// A mask of 0 becomes 1, while other masks are written as the number they are: a mask of 3 appears
// as "extruder = 3" in format 2.
std::string plainHeaderText(std::u16string_view deviceId, int32_t extruderMask, int32_t totalLayers,
                            double totalFilament) {
  HeaderModel model = headerModelFor(deviceId);
  std::string text = formatHeaderText(model.format, model.machine, totalLayers, totalFilament,
                                      extruderMask == 0 ? 1 : extruderMask);
  // One byte of the capacity is kept for the terminator, so 260 characters or more end as 259 and
  // may lose the final CR LF.
  if (text.size() > kPlainHeaderCapacity - 1) text.resize(kPlainHeaderCapacity - 1);
  return text;
}

std::string plainJobHeader(std::string_view jobText, std::u16string_view deviceId) {
  // The statistics scan reads the job text in place; it is the same scan that
  // scanGCodeInfo runs over a buffer holding that text.
  int32_t extruderMask = 0;
  int32_t totalLayers = 1;
  double totalFilament = 0.0;
  scanJobText(jobText, &extruderMask, totalLayers, totalFilament);
  DebugPrint("initHeader() Extruder: %d, Total Layers: %d, Total filament: %.2f\n", extruderMask, totalLayers,
             totalFilament);
  return plainHeaderText(deviceId, extruderMask, totalLayers, totalFilament);
}

Result initHeader(GCode& gcode, std::unique_ptr<char[]>&& jobBytes, std::u16string_view deviceId) {
  const char* job = jobBytes.get();
  // The view ends at the first zero byte, so jobBytes must be zero-terminated; a null job is
  // scanned as empty text.
  std::string_view jobText = job ? std::string_view(job) : std::string_view();
  std::string header = plainJobHeader(jobText, deviceId);

  gcode.clear();
  if (IsEncodingDevice(deviceId)) {
    // Encrypted jobs carry their header inside the container.
    gcode.reserve(jobText.size());
    gcode.append(job);
    gcode.rewind();
    return Result::Ok;
  }

  gcode.reserve(header.size() + jobText.size());
  // The header goes in first, and the job is appended only if that worked. On ErrArg the buffer
  // may already hold the header.
  if (gcode.append(header.c_str()) == 0 || gcode.append(job) == 0) return Result::ErrArg;
  gcode.rewind();
  // The parameter is only a reference, so the caller keeps ownership until this reset. job and
  // jobText point into the released memory afterwards and must not be used below.
  jobBytes.reset();
  return Result::Ok;
}

}  // namespace jex
