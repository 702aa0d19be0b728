// Bounded copies and comparisons of wide text.
#include "base/wide_text.h"

namespace jex {

// Length and copy helpers treat a null source as empty text, and the CopyBounded overload taking a
// pointer measures its text and passes a view to the other overload, which does the cutting.
size_t WideLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

void CopyBounded(char16_t* out, size_t capacity, std::u16string_view text) {
  if (!out || capacity == 0) return;
  // One slot stays free for the terminator: capacity 4 and a text of 6 give n = 3.
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
}

void CopyBounded(char16_t* out, size_t capacity, const char16_t* text) {
  CopyBounded(out, capacity, std::u16string_view(text ? text : u"", WideLength(text)));
}

namespace {
char16_t Fold(char16_t c) {
  // 0xD7 is the multiplication sign, the one non-letter in that range, so it stays unfolded.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}
}  // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII folds here; UTF-8 bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace jex
