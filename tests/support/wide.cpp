/*
 * Converts text between UTF-8 and UTF-16 for the tests, with one pair of functions for Windows and
 * another for the other platforms. On Windows the pair calls the system's converters with UTF-8
 * named explicitly; elsewhere it hands over to the platform layer. The file-content helper first
 * joins bytes into UTF-16 units and then takes the same route as in-memory text.
 */
#include "support/wide.h"

#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace jex::test {

#ifdef _WIN32
// The library's 8-bit text is the ANSI code page here, the tests' literals are
// UTF-8 all the same.
std::u16string U16(std::string_view utf8) {
  std::u16string out;
  // This call has no output buffer and only returns the length needed; empty input gives 0 and so
  // an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string U8(std::u16string_view wide) {
  std::string out;
  auto text = reinterpret_cast<const wchar_t*>(wide.data());
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}
#else
std::u16string U16(std::string_view utf8) { return platform::NarrowToWideLenient(utf8.data(), utf8.size()); }

std::string U8(std::u16string_view wide) {
  std::string out;
  platform::WideToNarrow(wide.data(), wide.size(), &out);
  return out;
}
#endif

std::string Utf16LeToUtf8(const std::string& bytes) {
  size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xFE
                     ? 2
                     : 0;
  std::u16string wide;
  // Units are stored low byte first: 0x41 0x00 becomes 0x0041. An odd last byte is dropped.
  for (size_t i = start; i + 1 < bytes.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return U8(wide);
}

}  // namespace jex::test
