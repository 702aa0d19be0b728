#pragma once
// UTF-8 (the tool's own text) to and from the UTF-16 text of the exports.
#include <string>
#include <string_view>

#include <jexserial/jexserial.h>

namespace jexprint {

using WideText = std::basic_string<jex_wchar>;
using WideView = std::basic_string_view<jex_wchar>;

// Malformed UTF-8 becomes U+FFFD; nothing is dropped silently.
WideText ToWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string ToUtf8(WideView wide);
// The text before the first zero of a buffer of `units` units.
std::string ToUtf8(const jex_wchar* text, std::size_t units);

}  // namespace jexprint
