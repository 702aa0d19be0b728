#pragma once
// The job parameters taken from the printer's merged configuration text: the
// extent of the start-up block, the bed width and the prime-line commands.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jex {

// One prime-line stroke, in millimetres (whole numbers stored as doubles).
struct PrimeLineSegment {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

// Lines 1 to skipLine - 1 of a job are its start-up block.
int32_t getSkipLine(std::string_view config);
// The bed width in millimetres; the default depends on the device's family.
int32_t getPrintBedWidth(std::string_view config, std::u16string_view deviceId);
// Appends the "G1 X" commands of the start-up block to `commands` and answers
// their segments.
std::vector<PrimeLineSegment> getPrimeLines(std::string_view config, std::vector<std::string>& commands);
// Pairs the commands into segments; a last unpaired command is dropped.
std::vector<PrimeLineSegment> toPrimeLineSegments(const std::vector<std::string>& commands);

}  // namespace jex
