// Wide text to and from the 8-bit text of the C library's current character
// locale: its code page after UseUserDefaultLocale (the user's ANSI code page),
// and in the "C" locale the one-to-one mapping of the bytes 0 to 255, as the C
// library's own conversions do there.
#include <algorithm>
#include <clocale>
#include <locale.h>
#include <string>

#include "platform/system.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

namespace {

UINT CurrentCodePage() { return ___lc_codepage_func(); }

bool WideToCodePage(UINT codePage, const char16_t* text, size_t length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  if (length > 0x7FFFFFFF) return false;
  // UTF-8 refuses the best-fit and default-character options; lone surrogates
  // are its only unconvertible input.
  bool utf8 = codePage == CP_UTF8;
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  int wideLength = static_cast<int>(length);
  int needed = WideCharToMultiByte(codePage, flags, AsWide(text), wideLength, nullptr, 0, nullptr, usedDefaultOut);
  if (needed <= 0 || usedDefault) return false;
  out->resize(static_cast<size_t>(needed));
  int written =
      WideCharToMultiByte(codePage, flags, AsWide(text), wideLength, out->data(), needed, nullptr, usedDefaultOut);
  if (written != needed || usedDefault) {
    out->clear();
    return false;
  }
  return true;
}

// One converted character, or false when `bytes` do not form one.
bool OneCharacter(UINT codePage, const char* bytes, int count, std::u16string* out) {
  wchar_t wide[2];
  int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, count, wide, 2);
  if (n <= 0) return false;
  out->append(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(n));
  return true;
}

}  // namespace

bool WideToNarrow(const char16_t* text, size_t length, std::string* out) {
  UINT codePage = CurrentCodePage();
  if (codePage != 0) return WideToCodePage(codePage, text, length, out);
  out->clear();
  out->reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] > 0xFF) {
      out->clear();
      return false;
    }
    out->push_back(static_cast<char>(text[i]));
  }
  return true;
}

bool NarrowToWide(const char* text, size_t length, std::u16string* out) {
  out->clear();
  UINT codePage = CurrentCodePage();
  if (codePage == 0) {
    out->reserve(length);
    for (size_t i = 0; i < length; ++i) out->push_back(static_cast<unsigned char>(text[i]));
    return true;
  }
  if (length == 0) return true;
  if (length > 0x7FFFFFFF) return false;
  int count = static_cast<int>(length);
  int needed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, count, nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, count, AsWide(out->data()), needed) != needed) {
    out->clear();
    return false;
  }
  return true;
}

std::u16string NarrowToWideLenient(const char* text, size_t length) {
  std::u16string out;
  if (NarrowToWide(text, length, &out)) return out;
  // Character by character: a lead byte with its trail byte, a UTF-8 sequence,
  // or a single byte; a byte that starts nothing convertible stands for itself.
  UINT codePage = CurrentCodePage();
  out.clear();
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    size_t longest = std::min<size_t>(codePage == CP_UTF8 ? 4 : 2, length - i);
    size_t used = 0;
    for (size_t n = longest; n >= 1 && used == 0; --n)
      if (OneCharacter(codePage, text + i, static_cast<int>(n), &out)) used = n;
    if (used == 0) {
      out.push_back(static_cast<unsigned char>(text[i]));
      used = 1;
    }
    i += used;
  }
  return out;
}

}  // namespace jex::platform
