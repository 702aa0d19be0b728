#pragma once
// The upload progress line: bar, bytes sent of total, rate, time left; and
// durations for the printer's working time.
#include <cstdint>
#include <string>

namespace jexprint {

// "Upload [##########----------]  50%  64.0 KiB of 128.0 KiB  32.0 KiB/s  0:02 left"
// With `columns` (a terminal's width) above 0 the line fits in columns - 1
// characters, so that it never wraps: the bar narrows first, then the rate,
// the bytes and the time left give way, the percentage last.
std::string FormatProgress(uint64_t sent, uint64_t total, double elapsedSeconds, int columns = 0);
// "1.5 MiB", "812 B"
std::string FormatBytes(uint64_t bytes);
// "0:07", "12:30", "1:02:03"
std::string FormatDuration(double seconds);

}  // namespace jexprint
