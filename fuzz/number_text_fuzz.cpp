// The locale-free number reading and writing of job text against the C
// library in the "C" locale: strtof/strtod (decimal forms), strtol, and
// printf("%.4f") / printf("%.2f").
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gcode/number_text.h"

namespace {

// Feeds one input through the number readers as text and through the writers as raw bits, and
// traps on any difference from the C library. The text is cut at its first zero byte, and the
// readers must agree on both the value and the characters consumed. The writers take the leading
// bytes of the uncut input, so they run only when it has at least four or eight.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtod and strtof also read hexadecimal, "inf" and "nan"; those are no
// numbers in job text, so such texts are left out of the comparison.
bool DecimalOnly(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Blank text or a lone sign stays in the comparison: strtod consumes nothing there, so the
  // parsers must return 0.
  if (i >= text.size()) return true;
  const char c = text[i];
  if (c == 'i' || c == 'I' || c == 'n' || c == 'N') return false;
  if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) return false;
  return true;
}

template <typename T>
bool SameBits(T a, T b) {
  // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string text(all.c_str());  // the C functions stop at a zero byte
  const char* begin = text.c_str();
  const char* end = begin + text.size();

  if (DecimalOnly(text)) {
    char* stop = nullptr;
    double d = 0.0;
    const size_t usedD = jex::ParseDoublePrefix(begin, end, &d);
    const double expectD = std::strtod(begin, &stop);
    JEX_FUZZ_CHECK(usedD == static_cast<size_t>(stop - begin));
    if (usedD) JEX_FUZZ_CHECK(SameBits(d, expectD));

    float f = 0.0f;
    const size_t usedF = jex::ParseFloatPrefix(begin, end, &f);
    errno = 0;
    const float expectF = std::strtof(begin, &stop);
    // ERANGE may also mean underflow, so the infinity test singles out overflow. "1e39" must be
    // refused as a float, while "1e-50" must still be consumed whole.
    const bool overflow = errno == ERANGE && std::isinf(expectF);
    if (overflow) {
      JEX_FUZZ_CHECK(usedF == 0);
    } else {
      JEX_FUZZ_CHECK(usedF == static_cast<size_t>(stop - begin));
      if (usedF) JEX_FUZZ_CHECK(SameBits(f, expectF));
    }
  }

  {
    char* stop = nullptr;
    errno = 0;
    const long expect = std::strtol(begin, &stop, 10);
    // Where long has 64 bits, strtol takes 2147483648 without an error, so the 32-bit range is
    // tested separately.
    const bool fits = stop != begin && errno == 0 && expect >= INT32_MIN && expect <= INT32_MAX;
    int32_t value = 7;
    const bool read = jex::ParseInt32Prefix(begin, end, &value);
    JEX_FUZZ_CHECK(read == fits);
    if (read) JEX_FUZZ_CHECK(value == expect);
    const int32_t saturated = jex::ParseInt32Saturated(begin, end);
    if (stop == begin) {
      JEX_FUZZ_CHECK(saturated == 0);
    } else if (errno == ERANGE || expect > INT32_MAX || expect < INT32_MIN) {
      // Only a minus before the first digit counts as the sign: "-99999999999" gives INT32_MIN,
      // "99999999999-" gives INT32_MAX.
      JEX_FUZZ_CHECK(saturated == (text.find('-') < text.find_first_of("0123456789") ? INT32_MIN : INT32_MAX));
    } else {
      JEX_FUZZ_CHECK(saturated == expect);
    }
  }

  // Writing: the first bytes as a float's and a double's bits.
  if (size >= 4) {
    float f;
    std::memcpy(&f, data, 4);
    char mine[jex::kFixed4Capacity];
    const size_t length = jex::FormatFixed4(f, mine);
    // The extra room holds snprintf's terminator; the formatter's text is measured by its returned
    // length alone.
    char expect[jex::kFixed4Capacity + 8];
    const int expectLength = std::snprintf(expect, sizeof expect, "%.4f", static_cast<double>(f));
    JEX_FUZZ_CHECK(length <= jex::kFixed4Capacity);
    JEX_FUZZ_CHECK(std::string_view(mine, length) == std::string_view(expect, static_cast<size_t>(expectLength)));
  }
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, 8);
    char mine[jex::kFixed2Capacity];
    const size_t length = jex::FormatFixed2(d, mine);
    char expect[jex::kFixed2Capacity + 8];
    // The longest finite result, for the most negative double, has 313 characters: sign, 309
    // digits, point and two decimals.
    const int expectLength = std::snprintf(expect, sizeof expect, "%.2f", d);
    JEX_FUZZ_CHECK(length <= jex::kFixed2Capacity);
    JEX_FUZZ_CHECK(std::string_view(mine, length) == std::string_view(expect, static_cast<size_t>(expectLength)));
  }
  return 0;
}
