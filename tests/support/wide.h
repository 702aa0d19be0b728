#pragma once
// Conversions between the tests' UTF-8 literals and the library's UTF-16 text.
#include <string>
#include <string_view>

namespace jex::test {

std::u16string U16(std::string_view utf8);
std::string U8(std::u16string_view wide);
// A UTF-16LE file's content (after a byte-order mark, if any) as UTF-8.
std::string Utf16LeToUtf8(const std::string& bytes);

}  // namespace jex::test
