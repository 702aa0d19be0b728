#pragma once
// Operations on 8-bit text shared by the reply parsers, the job parameters and
// the capability merge.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jex {

// True when every character is a decimal digit; an empty text passes.
bool isAllDigits(std::string_view text);

// The pieces between delimiters, in order, empty pieces included; the text after
// the last delimiter is the last piece (the text is read as if one more
// delimiter followed it).
std::vector<std::string> splitString(std::string_view text, std::string_view delimiter);

// Replaces the first occurrence of `searched` in `text`; false when there is none.
bool replaceFirst(std::string& text, std::string_view searched, std::string_view replacement);

// A run of decimal digits as a signed 32-bit number; nothing when the run is
// empty, holds another character or does not fit.
std::optional<int32_t> DigitsToInt32(std::string_view digits);

// ASCII letter case ignored.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);

}  // namespace jex
