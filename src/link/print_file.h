#pragma once
// The job pipeline behind PrintFile: prepare the job file under driverLock,
// build the printer's job format, upload it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jex {

struct PrintContext;

// PrintFile. `jobPath` is the host's writable buffer of at least 260 wide
// characters; for encoding devices it names the 3w file afterwards.
Result RunPrintFile(char16_t* jobPath, const char16_t* text2, const char16_t* text3, int32_t jobNumber,
                    PrintContext* context);

// The parameters a job printed on `context` now would be prepared with: lines
// 1 to skipLine - 1 stay as they are, X and Y from line skipLine on are turned
// about the centre of a bed printBedWidth wide. Ok, or ErrArg.
Result ReadJobParameters(const PrintContext* context, int32_t* skipLine, int32_t* printBedWidth);

// Wide text as 8-bit text of the user's default locale (the locale switch stays
// for the whole process); characters that do not convert become '?'.
std::string toNarrowString(std::u16string_view text);

}  // namespace jex
