#pragma once
// The upload progress line: bar, bytes sent of total, rate, time left.
#include <cstdint>
#include <string>

namespace jexprint {

// "Upload [##########----------]  50%  64.0 KiB of 128.0 KiB  32.0 KiB/s  0:02 left"
std::string FormatProgress(uint64_t sent, uint64_t total, double elapsedSeconds);
// "1.5 MiB", "812 B"
std::string FormatBytes(uint64_t bytes);

}  // namespace jexprint
