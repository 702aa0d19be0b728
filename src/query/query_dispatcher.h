#pragma once
// The Query entry point: job status, cancel, G-code, connect, disconnect and
// the device capabilities.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jex {

// Query. `capacity` is the size of `output` in wide characters; with a null
// `output` it receives the size the host must provide for the key.
Result AnswerQuery(const char16_t* key, const char16_t* argument, char16_t* output, uint32_t* capacity,
                   void** contextRef);

// The text from the first `beginTag` through the first `endTag` (tags
// included), both searched from the start; empty unless both are found.
std::u16string FindElement(std::u16string_view text, std::u16string_view beginTag, std::u16string_view endTag);

}  // namespace jex
