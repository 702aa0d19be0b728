#include "support/wide.h"

#include "platform/system.h"

namespace jex::test {

std::u16string U16(std::string_view utf8) { return platform::NarrowToWideLenient(utf8.data(), utf8.size()); }

std::string U8(std::u16string_view wide) {
  std::string out;
  platform::WideToNarrow(wide.data(), wide.size(), &out);
  return out;
}

std::string Utf16LeToUtf8(const std::string& bytes) {
  size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xFE
                     ? 2
                     : 0;
  std::u16string wide;
  for (size_t i = start; i + 1 < bytes.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return U8(wide);
}

}  // namespace jex::test
