#pragma once
// Fixed-size wide text fields and the bounded copies into them.
#include <cstddef>
#include <string>
#include <string_view>

namespace jex {

constexpr size_t kPathCapacity = 260;  // 259 characters and the terminating zero

// Length of zero-terminated wide text.
size_t WideLength(const char16_t* text);
// Copies at most capacity - 1 characters and terminates; null copies as empty.
void CopyBounded(char16_t* out, size_t capacity, const char16_t* text);
void CopyBounded(char16_t* out, size_t capacity, std::u16string_view text);

struct PathText {
  char16_t text[kPathCapacity] = {};
  const char16_t* c_str() const { return text; }
  bool empty() const { return text[0] == 0; }
  std::u16string_view view() const { return {text, WideLength(text)}; }
  void assign(const char16_t* value) { CopyBounded(text, kPathCapacity, value); }
  void assign(std::u16string_view value) { CopyBounded(text, kPathCapacity, value); }
};

// Case-insensitive comparison of wide text (ASCII and Latin-1 letters).
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace jex
