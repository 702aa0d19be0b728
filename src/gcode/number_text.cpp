// Decimal text to float/double and back without the C library's locale.
//
// Reading: the digits are gathered into a 64-bit integer. When that integer and
// the power of ten are both exact in double precision, one correctly rounded
// division or multiplication gives the exact answer (for float the proof needs
// at most 8 fraction digits: the true value then cannot lie close enough to a
// float rounding boundary for the double step to move it). Everything else goes
// to std::from_chars, which is exact and locale-free as well, only slower.
//
// Writing: a float is M * 2^e with M < 2^24, so value * 10^4 fits in 64 bits for
// every float below 2^39 and is rounded to nearest, ties to even, as glibc's
// printf does with the exact binary value. Larger values and the non-finite
// ones take std::to_chars, which is specified to match printf.
#include "gcode/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace jex {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kExactLimit = uint64_t{1} << 53;

// What a decimal number at the start of a text looks like.
struct DecimalScan {
  size_t consumed = 0;        // 0: no number
  bool negative = false;
  uint64_t mantissa = 0;      // the significant digits, when `exact`
  bool exact = true;          // false: more than 19 significant digits
  int64_t exponent10 = 0;     // value = mantissa * 10^exponent10
  int64_t magnitude = 0;      // decimal exponent of the first significant digit
  bool zero = true;           // no non-zero digit
  const char* numberBegin = nullptr;  // after the sign, for from_chars
  const char* numberEnd = nullptr;
};

DecimalScan ScanDecimal(const char* begin, const char* end) {
  DecimalScan s;
  const char* p = begin;
  while (p < end && IsSpace(*p)) ++p;
  if (p < end && (*p == '+' || *p == '-')) {
    s.negative = *p == '-';
    ++p;
  }
  s.numberBegin = p;
  int significant = 0;
  int64_t integerDigits = 0;  // significant digits before the point
  int64_t leadingFractionZeros = 0;
  bool anyDigit = false;
  for (; p < end && IsDigit(*p); ++p) {
    anyDigit = true;
    int d = *p - '0';
    if (s.zero && d == 0) continue;
    s.zero = false;
    ++integerDigits;
    if (significant < 19) {
      s.mantissa = s.mantissa * 10 + static_cast<uint64_t>(d);
      ++significant;
    } else {
      s.exact = false;
    }
  }
  if (p < end && *p == '.') {
    const char* fraction = p + 1;
    const char* q = fraction;
    for (; q < end && IsDigit(*q); ++q) {
      int d = *q - '0';
      if (s.zero && d == 0) {
        ++leadingFractionZeros;
        --s.exponent10;
        continue;
      }
      s.zero = false;
      if (significant < 19) {
        s.mantissa = s.mantissa * 10 + static_cast<uint64_t>(d);
        ++significant;
        --s.exponent10;
      } else {
        s.exact = false;
      }
    }
    if (anyDigit || q > fraction) {
      anyDigit = true;
      p = q;
    }
  }
  if (!anyDigit) return DecimalScan{};
  s.magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negativeExponent = false;
    if (q < end && (*q == '+' || *q == '-')) {
      negativeExponent = *q == '-';
      ++q;
    }
    if (q < end && IsDigit(*q)) {
      int64_t exponent = 0;
      for (; q < end && IsDigit(*q); ++q)
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      if (negativeExponent) exponent = -exponent;
      s.exponent10 += exponent;
      s.magnitude += exponent;
      p = q;
    }
  }
  s.numberEnd = p;
  s.consumed = static_cast<size_t>(p - begin);
  return s;
}

using number_text_detail::kDigitPairs;

// Writes the decimal digits of `n` so that they end at `end`; answers where
// they begin.
char* WriteDigitsBackwards(uint64_t n, char* end) {
  while (n >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * n, 2);
  } else {
    *--end = static_cast<char>('0' + n);
  }
  return end;
}

// Writes the decimal digits of `n` at `out`; answers the count.
size_t WriteUnsigned(uint64_t n, char* out) {
  char digits[20];
  char* begin = WriteDigitsBackwards(n, digits + sizeof digits);
  const size_t count = static_cast<size_t>(digits + sizeof digits - begin);
  std::memcpy(out, begin, count);
  return count;
}

// Writes round(|value| * 10^4) = `scaled` as "[-]integer.dddd"; answers the
// length.
size_t WriteScaledFixed4(bool negative, uint64_t scaled, char* out) {
  char text[32];
  char* end = text + sizeof text;
  const uint32_t decimals = static_cast<uint32_t>(scaled % 10000);
  end -= 4;
  std::memcpy(end, kDigitPairs + 2 * (decimals / 100), 2);
  std::memcpy(end + 2, kDigitPairs + 2 * (decimals % 100), 2);
  *--end = '.';
  char* begin = WriteDigitsBackwards(scaled / 10000, end);
  if (negative) *--begin = '-';
  const size_t length = static_cast<size_t>(text + sizeof text - begin);
  std::memcpy(out, begin, length);
  return length;
}

// The common coordinate form, [sign] digits [. digits] with at most 15 digits
// and no exponent, read in one pass. Answers false for anything else, which the
// general reader then takes. `fractionDigits` tells the power of ten to divide by.
struct PlainDecimal {
  size_t consumed;
  bool negative;
  uint64_t mantissa;  // below 10^15, so exact in double precision
  int fractionDigits;
};

bool ScanPlainDecimal(const char* begin, const char* end, PlainDecimal* out) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  uint64_t m = 0;
  int digits = 0;
  for (; p < end && IsDigit(*p); ++p, ++digits) m = m * 10 + static_cast<uint64_t>(*p - '0');
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    for (; p < end && IsDigit(*p); ++p, ++fraction) m = m * 10 + static_cast<uint64_t>(*p - '0');
  }
  const int total = digits + fraction;
  if (total == 0 || total > 15) return false;
  if (p < end && (*p == 'e' || *p == 'E')) return false;
  *out = PlainDecimal{static_cast<size_t>(p - begin), negative, m, fraction};
  return true;
}

}  // namespace

size_t ParseFloatPrefixGeneral(const char* begin, const char* end, float* value) {
  PlainDecimal plain;
  if (ScanPlainDecimal(begin, end, &plain) && plain.fractionDigits <= 8) {
    float result = static_cast<float>(static_cast<double>(plain.mantissa) / kPow10[plain.fractionDigits]);
    *value = plain.negative ? -result : result;
    return plain.consumed;
  }
  DecimalScan s = ScanDecimal(begin, end);
  if (s.consumed == 0) return 0;
  float result;
  if (s.zero) {
    result = 0.0f;
  } else if (s.exact && s.mantissa < kExactLimit && s.exponent10 >= -8 && s.exponent10 < 0) {
    result = static_cast<float>(static_cast<double>(s.mantissa) / kPow10[-s.exponent10]);
  } else if (s.exact && s.mantissa < kExactLimit && s.exponent10 >= 0 && s.exponent10 <= 22 &&
             static_cast<double>(s.mantissa) * kPow10[s.exponent10] < static_cast<double>(kExactLimit)) {
    // An integer below 2^53 is exact in double; one rounding to float remains.
    result = static_cast<float>(static_cast<double>(s.mantissa) * kPow10[s.exponent10]);
  } else {
    auto r = std::from_chars(s.numberBegin, s.numberEnd, result);
    if (r.ec == std::errc::result_out_of_range) {
      // Below the float range reads as zero (strtof's answer); above it the
      // coordinate is unusable.
      if (s.magnitude >= 0) return 0;
      result = 0.0f;
    } else if (r.ec != std::errc()) {
      return 0;
    }
  }
  *value = s.negative ? -result : result;
  return s.consumed;
}

size_t ParseDoublePrefixGeneral(const char* begin, const char* end, double* value) {
  PlainDecimal plain;
  if (ScanPlainDecimal(begin, end, &plain)) {
    double result = static_cast<double>(plain.mantissa) / kPow10[plain.fractionDigits];
    *value = plain.negative ? -result : result;
    return plain.consumed;
  }
  DecimalScan s = ScanDecimal(begin, end);
  if (s.consumed == 0) return 0;
  double result;
  if (s.zero) {
    result = 0.0;
  } else if (s.exact && s.mantissa <= kExactLimit && s.exponent10 >= -22 && s.exponent10 <= 22) {
    result = s.exponent10 < 0 ? static_cast<double>(s.mantissa) / kPow10[-s.exponent10]
                              : static_cast<double>(s.mantissa) * kPow10[s.exponent10];
  } else {
    auto r = std::from_chars(s.numberBegin, s.numberEnd, result);
    if (r.ec == std::errc::result_out_of_range)
      result = s.magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
      return 0;
  }
  *value = s.negative ? -result : result;
  return s.consumed;
}

bool ParseInt32Prefix(const char* begin, const char* end, int32_t* value) {
  const char* p = begin;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p >= end || !IsDigit(*p)) return false;
  int64_t n = 0;
  for (; p < end && IsDigit(*p); ++p) {
    n = n * 10 + (*p - '0');
    if (n > int64_t{1} << 31) return false;
  }
  if (negative) n = -n;
  if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

int32_t ParseInt32Saturated(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int64_t n = 0;
  for (; p < end && IsDigit(*p); ++p)
    if (n <= int64_t{1} << 31) n = n * 10 + (*p - '0');
  if (negative) n = -n;
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

size_t FormatFixed4General(float value, char* out, double* asRead) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  bool negative = (bits >> 31) != 0;
  uint32_t biased = (bits >> 23) & 0xFF;
  uint32_t fraction = bits & 0x7FFFFF;
  int exponent;
  uint64_t mantissa;
  // The forms below 2^39 are written here; the others (and the non-finite
  // ones) by std::to_chars, and read back the slow way.
  auto general = [&] {
    auto r = std::to_chars(out, out + kFixed4Capacity, static_cast<double>(value), std::chars_format::fixed, 4);
    const size_t length = static_cast<size_t>(r.ptr - out);
    if (asRead && ParseDoublePrefix(out, out + length, asRead) == 0) *asRead = 0.0;
    return length;
  };
  if (biased == 0xFF) return general();
  if (biased == 0) {
    mantissa = fraction;
    exponent = -149;
  } else {
    mantissa = fraction | 0x800000u;
    exponent = static_cast<int>(biased) - 150;
  }
  uint64_t scaled;  // round(|value| * 10^4)
  if (exponent >= 0) {
    if (exponent > 39) return general();
    const uint64_t integer = mantissa << exponent;
    if (integer >= 100000000000ULL) {
      // More digits than the plain reading takes: read back the slow way.
      size_t n = 0;
      if (negative) out[n++] = '-';
      n += WriteUnsigned(integer, out + n);
      std::memcpy(out + n, ".0000", 5);
      if (asRead) ParseDoublePrefix(out, out + n + 5, asRead);
      return n + 5;
    }
    scaled = integer * 10000;
  } else {
    int shift = -exponent;
    uint64_t product = mantissa * 10000;  // below 2^38
    if (shift >= 39) {
      scaled = 0;  // below half of 10^-4
    } else {
      // Rounded to nearest, ties to even, without a branch: adding half - 1,
      // and one more when the truncated result is odd, carries into it
      // exactly when it must go up.
      const uint64_t half = uint64_t{1} << (shift - 1);
      scaled = (product + (half - 1) + ((product >> shift) & 1)) >> shift;
    }
  }
  // Its text "[-]integer.dddd" holds at most 15 digits (scaled is below
  // 10^15), which ParseDoublePrefix reads as scaled / 10^4.
  if (asRead) {
    const double magnitude = static_cast<double>(scaled) / kPow10[4];
    *asRead = negative ? -magnitude : magnitude;
  }
  return WriteScaledFixed4(negative, scaled, out);
}

size_t FormatFixed2(double value, char* out) {
  auto r = std::to_chars(out, out + kFixed2Capacity, value, std::chars_format::fixed, 2);
  return static_cast<size_t>(r.ptr - out);
}

}  // namespace jex
