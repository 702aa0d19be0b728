// Wide text (UTF-16) to and from 8-bit text. On Linux the 8-bit text is UTF-8
// whatever the C locale says, so that file names and logs agree everywhere.
#include <string>

#include "platform/system.h"

namespace jex::platform {

namespace {

// Converts between UTF-16 and UTF-8 one code point at a time: each sequence is decoded to its
// number, which an Append function writes in the other form. The strict conversions return false
// at the first bad sequence and leave the part already converted in the output; the lenient one
// carries on. Lengths are explicit, so a zero character inside the text is converted like the
// rest.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[i]; answers its length, 0 when invalid.
size_t DecodeUtf8(const unsigned char* text, size_t length, size_t i, uint32_t* cp) {
  unsigned char b = text[i];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n;
  uint32_t value, min;
  if ((b & 0xE0) == 0xC0) { n = 2; value = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; value = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; value = b & 0x07; min = 0x10000; }
  else return 0;
  // Checked before the loop, so a sequence cut off by the end of the text is not read past it.
  if (i + n > length) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((text[i + k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i + k] & 0x3F);
  }
  // The minimum turns away forms longer than needed: C0 80 decodes to 0, below 0x80. Surrogate
  // values are refused because they are no characters by themselves.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return n;
}

void AppendUtf16(uint32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

bool WideToNarrow(const char16_t* text, size_t length, std::string* out) {
  out->clear();
  out->reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs a low one right after it. D83D DE00 gives 0x1F600, and the extra
      // increment below steps over the second half.
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    AppendUtf8(c, out);
  }
  return true;
}

bool NarrowToWide(const char* text, size_t length, std::u16string* out) {
  out->clear();
  out->reserve(length);
  auto bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    uint32_t cp;
    size_t n = DecodeUtf8(bytes, length, i, &cp);
    if (n == 0) return false;
    AppendUtf16(cp, out);
    i += n;
  }
  return true;
}

std::u16string NarrowToWideLenient(const char* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  auto bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    uint32_t cp;
    size_t n = DecodeUtf8(bytes, length, i, &cp);
    if (n == 0) {
      // The byte becomes the unit of the same value, and only this byte is skipped, so decoding
      // resumes at the next one. The bytes 61 E9 62 give U+0061, U+00E9, U+0062.
      out.push_back(bytes[i]);
      ++i;
    } else {
      AppendUtf16(cp, &out);
      i += n;
    }
  }
  return out;
}

// Nothing needs setting, since the conversions above do not consult the C locale.
void UseUserDefaultLocale() {}

}  // namespace jex::platform
