#pragma once
// Locale-free reading and writing of the numbers in G-code text. The job
// rewrite converts millions of coordinates, so these avoid stdio and streams;
// they give exactly what strtof/strtod (decimal forms only) and
// printf("%.4f") / printf("%.2f") give in the "C" locale.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jex {

// Reads a decimal number at the start of [begin, end): leading white space,
// an optional sign, digits with an optional "." fraction and an optional
// exponent. Answers the number of bytes consumed (white space included), 0 when
// no number stands there. Hexadecimal forms, "inf" and "nan" are not numbers
// here. A float value outside the float range counts as no number.
inline size_t ParseFloatPrefix(const char* begin, const char* end, float* value);
// ParseFloatPrefix for every form.
size_t ParseFloatPrefixGeneral(const char* begin, const char* end, float* value);
// The same for a double; a value beyond the double range gives +-infinity and
// one below it 0, as strtod does.
inline size_t ParseDoublePrefix(const char* begin, const char* end, double* value);
// ParseDoublePrefix for every form.
size_t ParseDoublePrefixGeneral(const char* begin, const char* end, double* value);

// Reads a base-10 integer at the start of [begin, end): leading white space, an
// optional sign, digits up to the first other byte. False when no digit follows
// or the value does not fit in 32 bits.
bool ParseInt32Prefix(const char* begin, const char* end, int32_t* value);
// The same, but a value outside 32 bits is clamped and no digits give 0.
int32_t ParseInt32Saturated(const char* begin, const char* end);

// Room for any result of FormatFixed4.
constexpr size_t kFixed4Capacity = 64;
// Writes `value` (widened to double) in fixed notation with exactly 4 decimals,
// as printf("%.4f") does, into `out`; answers the length (no terminator).
// `asRead`, when given, receives what ParseDoublePrefix reads from the text
// written, without reading it.
inline size_t FormatFixed4(float value, char* out, double* asRead = nullptr);
// The text FormatFixed4 writes for a value whose round(|value| * 10^4) is
// `scaled` (below 10^8), into `out` (room for 16 bytes); answers the length.
inline size_t WriteFixed4(bool negative, uint64_t scaled, char* out, double* asRead);
// FormatFixed4 for every value.
size_t FormatFixed4General(float value, char* out, double* asRead);

// Room for any result of FormatFixed2.
constexpr size_t kFixed2Capacity = 328;
// printf("%.2f") of a double, "." as decimal point; answers the length.
size_t FormatFixed2(double value, char* out);

// Inline definitions of the readers above: the plain coordinate form is read
// here, every other form by the general readers.

namespace number_text_detail {

inline constexpr uint64_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The leading decimal digits among the eight bytes at `p` (the first in the
// low byte): how many there are, and their value in `*value`. Eight digits
// are converted at once with three multiplications.
inline int Digits8(const char* p, uint64_t* value) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  const uint64_t digits = word ^ 0x3030303030303030ULL;
  const uint64_t nonDigit =
      (((digits & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | digits) & 0x8080808080808080ULL;
  const int count = nonDigit ? __builtin_ctzll(nonDigit) >> 3 : 8;
  if (count == 0) {
    *value = 0;
    return 0;
  }
  // The digits to the top, zeros before them, then pairs, fours, eight.
  uint64_t v = digits << (8 * (8 - count));
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  *value = v;
  return count;
}

// Appends the run of digits at `p` to `*m`, counting them in `*count`; stops
// early (answering false) once more than `limit` digits have come.
inline bool TakeDigits(const char*& p, const char* end, uint64_t* m, int* count, int limit) {
  // Worked on in locals: a store through `m` could change the text as far as
  // the compiler knows, and would make it read every byte again.
  const char* q = p;
  uint64_t value = *m;
  int n = *count;
  if constexpr (std::endian::native == std::endian::little) {
    while (end - q >= 8) {
      uint64_t eight;
      const int got = Digits8(q, &eight);
      if (n + got > limit) return false;
      value = value * kPow10u[got] + eight;
      n += got;
      q += got;
      if (got < 8) {
        p = q;
        *m = value;
        *count = n;
        return true;
      }
    }
  }
  for (; q < end && static_cast<unsigned char>(*q - '0') < 10; ++q) {
    if (++n > limit) return false;
    value = value * 10 + static_cast<uint64_t>(*q - '0');
  }
  p = q;
  *m = value;
  *count = n;
  return true;
}

// "[sign]digits[.digits]" with 1 to `limit` digits and no exponent: the
// digits as an integer and the count of decimals. Answers the bytes it
// occupies, 0 for any other form. Always inlined, so that its results stay in
// registers (a call returns them through memory).
[[gnu::always_inline]] inline size_t ReadPlainDecimal(const char* begin, const char* end, int limit, bool* negative, uint64_t* m,
                               int* fraction) {
  const char* p = begin;
  *negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    *negative = *p == '-';
    ++p;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (end - p >= 8 && limit >= 7) {
      // The whole number within the next eight bytes, as nearly every
      // coordinate is: the point taken out and the digits converted at once.
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t digits = word ^ 0x3030303030303030ULL;
      uint64_t nonDigit =
          (((digits & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | digits) & 0x8080808080808080ULL;
      if (nonDigit) {
        const int point = __builtin_ctzll(nonDigit) >> 3;
        int stop = point;  // where the number ends
        int integer = point;
        if (((word >> (8 * point)) & 0xFF) == '.') {
          nonDigit &= nonDigit - 1;
          stop = nonDigit ? __builtin_ctzll(nonDigit) >> 3 : 8;
        }
        const int count = stop > point ? stop - 1 : stop;
        const char after = stop < 8 ? static_cast<char>((word >> (8 * stop)) & 0xFF) : 0;
        if (stop < 8 && count > 0 && after != 'e' && after != 'E') {
          const uint64_t low = point == 0 ? 0 : (uint64_t{1} << (8 * point)) - 1;
          const uint64_t kept = count == 0 ? 0 : (uint64_t{1} << (8 * count)) - 1;
          uint64_t packed = (digits & low) | ((digits >> 8) & kept & ~low);
          packed <<= 8 * (8 - count);
          packed = packed * 10 + (packed >> 8);
          packed = (((packed & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
                    (((packed >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
                   32;
          *m = packed;
          *fraction = count - integer;
          return static_cast<size_t>(p + stop - begin);
        }
      }
    }
  }
  *m = 0;
  int total = 0;
  if (!TakeDigits(p, end, m, &total, limit)) return 0;
  const int integer = total;
  if (p < end && *p == '.') {
    ++p;
    if (!TakeDigits(p, end, m, &total, limit)) return 0;
  }
  *fraction = total - integer;
  if (total == 0 || (p < end && (*p == 'e' || *p == 'E'))) return 0;
  return static_cast<size_t>(p - begin);
}

}  // namespace number_text_detail

// The coordinate form "[sign]digits[.digits]" with at most 7 digits and no
// exponent, which nearly every coordinate of a job has, read inline, with the
// value strtof gives. The digits make an integer m below 10^7 and k decimals
// (k <= 7). m * 10^-k in double precision (the power's rounding and the
// product's) is within 2^-52 of m / 10^k relatively, while m / 10^k lies at
// least 2^-25 / 10^k (relatively) from every point where float rounding
// changes (a midpoint between floats has 25 significant bits, and m / 10^k
// is one only when it is dyadic, which takes at most 24 bits here). Since
// 10^7 < 2^27, rounding the product to float gives the correctly rounded
// quotient, without a division. Answers 0 for any other form, which the
// general reader takes.
inline size_t ReadPlainFloat(const char* begin, const char* end, float* value) {
  static constexpr double kNegativePow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  bool negative;
  uint64_t m;
  int fraction;
  const size_t used = number_text_detail::ReadPlainDecimal(begin, end, 7, &negative, &m, &fraction);
  if (!used) return 0;
  const float magnitude = static_cast<float>(static_cast<double>(m) * kNegativePow10[fraction]);
  *value = negative ? -magnitude : magnitude;
  return used;
}

// The same form with at most 15 digits for a double: the integer is exact and
// one division by an exact power of ten rounds correctly, as strtod does.
inline size_t ReadPlainDouble(const char* begin, const char* end, double* value) {
  static constexpr double kPow10d[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  bool negative;
  uint64_t m;
  int fraction;
  const size_t used = number_text_detail::ReadPlainDecimal(begin, end, 15, &negative, &m, &fraction);
  if (!used) return 0;
  const double magnitude = static_cast<double>(m) / kPow10d[fraction];
  *value = negative ? -magnitude : magnitude;
  return used;
}

inline size_t ParseDoublePrefix(const char* begin, const char* end, double* value) {
  if (size_t used = ReadPlainDouble(begin, end, value)) return used;
  return ParseDoublePrefixGeneral(begin, end, value);
}

namespace number_text_detail {

// "00" to "99": two digits are written per division.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Two digits of n < 100 as they stand in memory, the first in the low byte.
inline uint64_t Pair(uint32_t n) {
  uint16_t pair;
  std::memcpy(&pair, kDigitPairs + 2 * n, 2);
  return pair;
}

}  // namespace number_text_detail

// Writes round(|value| * 10^4) = `scaled` (below 10^8) as "[-]integer.dddd"
// into `out` (room for 16 bytes), the sign when `negative`; answers the
// length. Its eight digits are made in pairs and stored whole, the integer
// part's leading zeros (all but one) shifted out: only stores, since reading
// back small stores would stall the pipeline. `asRead`, when given, receives
// what ParseDoublePrefix reads from the text: scaled / 10^4.
inline size_t WriteFixed4(bool negative, uint64_t scaled, char* out, double* asRead) {
  if (asRead) {
    const double magnitude = static_cast<double>(scaled) / 1e4;
    *asRead = negative ? -magnitude : magnitude;
  }
  using number_text_detail::Pair;
  const uint32_t high = static_cast<uint32_t>(scaled / 10000);
  const uint32_t low = static_cast<uint32_t>(scaled % 10000);
  const size_t skip = static_cast<size_t>(high < 1000) + (high < 100) + (high < 10);
  const uint64_t integer = (Pair(high % 100) << 16 | Pair(high / 100)) >> (8 * skip);
  const uint64_t decimals = uint64_t{'.'} | Pair(low / 100) << 8 | Pair(low % 100) << 24;
  const size_t sign = negative ? 1 : 0;
  out[0] = '-';
  std::memcpy(out + sign, &integer, 8);
  std::memcpy(out + sign + 4 - skip, &decimals, 8);
  return sign + 9 - skip;
}

// The common case inline: a normal float of magnitude 2^-15 to 2^23 whose
// text has at most four integer digits. round(|value| * 10^4) is taken from
// the float's bits exactly (to nearest, ties to even, as glibc's printf
// rounds the exact binary value).
inline size_t FormatFixed4(float value, char* out, double* asRead) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t biased = (bits >> 23) & 0xFF;
    // Exponents below 0 and shifts below 39: larger values and the very small
    // (and the non-finite) take the general path.
    if (biased > 111 && biased < 150) {
      const int shift = 150 - static_cast<int>(biased);
      const uint64_t product = uint64_t{(bits & 0x7FFFFF) | 0x800000u} * 10000;
      // Adding half - 1, and one more when the truncated result is odd,
      // carries into it exactly when it must go up.
      const uint64_t half = uint64_t{1} << (shift - 1);
      const uint64_t scaled = (product + (half - 1) + ((product >> shift) & 1)) >> shift;
      if (scaled < 100000000) return WriteFixed4((bits >> 31) != 0, scaled, out, asRead);
    }
  }
  return FormatFixed4General(value, out, asRead);
}

inline size_t ParseFloatPrefix(const char* begin, const char* end, float* value) {
  if (size_t used = ReadPlainFloat(begin, end, value)) return used;
  return ParseFloatPrefixGeneral(begin, end, value);
}

}  // namespace jex
