/*
 * Converts text between UTF-8 and UTF-16 by decoding one code point at a time and encoding it
 * again through the two Append helpers. Malformed input never stops a conversion: it yields U+FFFD
 * and decoding goes on behind it.
 */
#include "utf16_text.h"

#include <cstdint>

namespace jexprint {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points from U+10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the
// subtraction, which gives D83D and DE00.
void AppendUtf16(WideText& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<jex_wchar>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<jex_wchar>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<jex_wchar>(cp));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

WideText ToWide(std::string_view utf8) {
  WideText out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<jex_wchar>(lead));
      ++i;
      continue;
    }
    // The count of continuation bytes, from the lead byte's top bits; -1 marks a byte that cannot
    // start a sequence.
    const int extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + extra >= utf8.size()) {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits. For E2 82 AC it leaves 2, and the loop then
    // builds 0x82 and 0x20AC.
    char32_t cp = lead & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by `extra`: a smaller value is an overlong form, such as C0 80 for zero, and is
    // refused.
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, kReplacement);
      // Advances by one byte only, so a valid character right behind a broken sequence is still
      // decoded.
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += extra + 1;
  }
  return out;
}

std::string ToUtf8(WideView wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = static_cast<uint16_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that reaches this line has no partner.
    AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
  }
  return out;
}

std::string ToUtf8(const jex_wchar* text, std::size_t units) {
  if (!text) return {};
  std::size_t length = 0;
  while (length < units && text[length] != 0) ++length;
  return ToUtf8(WideView(text, length));
}

}  // namespace jexprint
