#pragma once
// Locale-free reading and writing of the numbers in G-code text. The job
// rewrite converts millions of coordinates, so these avoid stdio and streams;
// they give exactly what strtof/strtod (decimal forms only) and
// printf("%.4f") / printf("%.2f") give in the "C" locale.
#include <cstddef>
#include <cstdint>

namespace jex {

// Reads a decimal number at the start of [begin, end): leading white space,
// an optional sign, digits with an optional "." fraction and an optional
// exponent. Answers the number of bytes consumed (white space included), 0 when
// no number stands there. Hexadecimal forms, "inf" and "nan" are not numbers
// here. A float value outside the float range counts as no number.
size_t ParseFloatPrefix(const char* begin, const char* end, float* value);
// The same for a double; a value beyond the double range gives +-infinity and
// one below it 0, as strtod does.
size_t ParseDoublePrefix(const char* begin, const char* end, double* value);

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
size_t FormatFixed4(float value, char* out);

// Room for any result of FormatFixed2.
constexpr size_t kFixed2Capacity = 328;
// printf("%.2f") of a double, "." as decimal point; answers the length.
size_t FormatFixed2(double value, char* out);

}  // namespace jex
