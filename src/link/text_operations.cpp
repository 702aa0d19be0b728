/*
 * Small helpers that take text apart, compare it and convert it without using the locale; they
 * share no state, and failure is told through the return value.
 */
#include "link/text_operations.h"

namespace jex {

namespace {
// Upper and lower case lie 32 apart in ASCII ('A' 65, 'a' 97); bytes outside A to Z pass
// unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool isAllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> splitString(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would be found at `start` again and again without moving on, so the loop
  // below would not end.
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t found = text.find(delimiter, start);
    // For "a\nb\n" split at "\n" this last step adds an empty third piece after "a" and "b".
    if (found == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, found - start));
    start = found + delimiter.size();
  }
}

bool replaceFirst(std::string& text, std::string_view searched, std::string_view replacement) {
  size_t found = text.find(searched);
  if (found == std::string::npos) return false;
  text.replace(found, searched.size(), replacement);
  return true;
}

std::optional<int32_t> DigitsToInt32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the run is:
    // 2147483647 passes, 2147483648 does not.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace jex
