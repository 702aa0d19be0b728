#pragma once
// Checks of a received job, on their own so that tests can check job files too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jexsim/report.h"

namespace jex::sim {

// Size of the fixed header block in front of a 3w body.
constexpr std::size_t kHeaderBlockSize = 8192;

// The header block every 3w job starts with.
std::vector<uint8_t> headerBlock3w();

// Checks a job as the firmware receives it: a job that begins with "3DPF" is a
// 3w job, decrypted with `key` (32 characters); any other is a plain job.
JobCheck checkJob(const std::vector<uint8_t>& job, std::string_view key);

// Checks the text of a job: the header lines, then G-code. `encrypted` selects
// the header of a 3w body (a bare LF after the machine line, no extruder
// filament line, extruder 1).
JobCheck checkJobText(std::string_view text, bool encrypted);

}  // namespace jex::sim
