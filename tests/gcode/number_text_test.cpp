// The fast conversions against the C library in the "C" locale, over the
// coordinate forms a job holds and over arbitrary float bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "gcode/number_text.h"

namespace {

// The reference for the fast formatting. The largest float has 39 digits before the point, so
// sign, point, four decimals and the closing zero fit easily.
std::string Printf4(float v) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(v));
  return buffer;
}

// Builds the string from the answered length, so a wrong length shows up as a difference in the
// text.
std::string Fixed4(float v) {
  char buffer[jex::kFixed4Capacity];
  size_t n = jex::FormatFixed4(v, buffer);
  return std::string(buffer, n);
}

TEST(number_text_test, fixed4_matches_printf) {
  // Includes both zeros, values near a half in the fourth decimal, 2^24, the smallest subnormal,
  // values near the largest float, and the infinities.
  const float samples[] = {0.0f, -0.0f, 1.0f, -1.0f, 190.0f, 149.5f, -50.0f, 0.00005f, 0.00015f, 0.00025f,
                           1e-7f, 123456.789f, 16777216.0f, 3.4e38f, -3.4e38f, 1e-45f, 0.1f, 99.99995f,
                           INFINITY, -INFINITY};
  for (float v : samples) EXPECT_EQ(Fixed4(v), Printf4(v)) << v;
  // A fixed seed gives the same sequence on every run, so a failing value can be reproduced; the
  // bits are printed for that.
  std::mt19937 random(12345);
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = random();
    float v = std::bit_cast<float>(bits);
    if (std::isnan(v)) continue;
    ASSERT_EQ(Fixed4(v), Printf4(v)) << bits;
  }
  // Coordinates as a job holds them: few decimals, a few hundred millimetres.
  for (int i = 0; i < 200000; ++i) {
    // Covers -2000.000 to 1999.999 in steps of a thousandth.
    float v = static_cast<float>(static_cast<int>(random() % 4000000) - 2000000) / 1000.0f;
    ASSERT_EQ(Fixed4(v), Printf4(v)) << v;
    // The subtraction rounds once more, so its result need not be the float nearest to a number
    // with three decimals.
    ASSERT_EQ(Fixed4(200.0f - v), Printf4(200.0f - v)) << v;
  }
}

// What FormatFixed4 says its text reads as is what reading the text gives, bit
// for bit, so the bounds of flipped moves need not read them again.
TEST(number_text_test, fixed4_tells_what_its_text_reads_as) {
  auto check = [](float v) {
    char text[jex::kFixed4Capacity];
    // Starts at a different value from read below, so an output that is never written cannot make
    // the two agree.
    double told = -1.0;
    const size_t n = jex::FormatFixed4(v, text, &told);
    double read = -2.0;
    ASSERT_GT(jex::ParseDoublePrefix(text, text + n, &read), 0u) << std::string(text, n);
    ASSERT_EQ(std::bit_cast<uint64_t>(told), std::bit_cast<uint64_t>(read)) << std::string(text, n);
  };
  for (float v : {0.0f, -0.0f, -0.00001f, 190.0f, -50.0f, 1e11f, 1e12f, -3.4e38f, 5.5e11f, 99999.99995f}) check(v);
  std::mt19937 random(4242);
  for (int i = 0; i < 200000; ++i) {
    const float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
    if (!std::isfinite(v)) continue;
    check(v);
    check(static_cast<float>(static_cast<int>(random() % 4000000) - 2000000) / 1000.0f);
  }
}

TEST(number_text_test, float_reading_matches_strtof) {
  std::mt19937 random(777);
  auto check = [](const std::string& text) {
    float ours = -12345.0f;
    // The text is given by its two ends, whereas strtof needs the closing zero byte. Both must
    // take the same number of characters; where strtof reads nothing its end stays at the start,
    // so used must be 0, and the value is then not compared.
    size_t used = jex::ParseFloatPrefix(text.data(), text.data() + text.size(), &ours);
    char* end = nullptr;
    float theirs = std::strtof(text.c_str(), &end);
    ASSERT_EQ(used, static_cast<size_t>(end - text.c_str())) << text;
    if (used) {
      ASSERT_EQ(std::bit_cast<uint32_t>(ours), std::bit_cast<uint32_t>(theirs)) << text;
    }
  };
  const char* samples[] = {"10", "10.7", "-3", "+5", " 7", ".5", "5.", "1e3", "1E-2", "1e", "1e+",
                           "0.000", "-0", "123456789012345678901234", "0.1234567890123", "3.4028235e38",
                           "1e-50", "12ab", "x", "", "-", ".", "00012.5000", "16777217", "0.30000001192"};
  for (const char* s : samples) check(s);
  char buffer[64];
  for (int i = 0; i < 300000; ++i) {
    int digits = static_cast<int>(random() % 9);
    long whole = static_cast<long>(random() % 100000) - 50000;
    unsigned long fraction = random() % 1000000000ul;
    // The remainder cuts the fraction to the wanted count of digits and the width pads it with
    // zeros: 12, 3 digits and 1000007 give "12.007". With 0 digits the text still ends in ".0".
    std::snprintf(buffer, sizeof buffer, "%ld.%0*lu", whole, digits, digits ? fraction % static_cast<unsigned long>(std::pow(10, digits)) : 0ul);
    check(buffer);
  }
  for (int i = 0; i < 100000; ++i) {
    float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
    if (!std::isfinite(v)) continue;
    // Nine significant digits are enough to tell any two floats apart, and %g adds exponent forms
    // for very large and very small values.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
    check(buffer);
  }
}

// Every plain coordinate of up to six digits, with every count of decimals,
// alone and as it stands in a line (the inline reading takes eight bytes at a
// time where eight are there): strtof's value bit for bit.
TEST(number_text_test, every_short_coordinate_reads_as_strtof_reads_it) {
  char text[32];
  auto check = [&](int n, int length) {
    // First the range ends with the number, then it takes in the text behind it. In both cases
    // exactly n characters must be used, so the reader may neither run past its end nor swallow
    // what follows.
    for (const int end : {n, length}) {
      // Starts at 0 because strtof answers 0 when it reads nothing, as with ". Y1" below, where n
      // is 0.
      float ours = 0.0f;
      ASSERT_EQ(jex::ParseFloatPrefix(text, text + end, &ours), static_cast<size_t>(n)) << text;
      const float theirs = std::strtof(text, nullptr);
      ASSERT_EQ(std::bit_cast<uint32_t>(ours), std::bit_cast<uint32_t>(theirs)) << text;
      double wide = 0.0;
      ASSERT_EQ(jex::ParseDoublePrefix(text, text + end, &wide), static_cast<size_t>(n)) << text;
      ASSERT_EQ(std::bit_cast<uint64_t>(wide), std::bit_cast<uint64_t>(std::strtod(text, nullptr))) << text;
    }
  };
  for (int decimals = 0; decimals <= 6; ++decimals) {
    const uint32_t scale = static_cast<uint32_t>(std::pow(10, decimals));
    // Whole numbers are all tried. With decimals a step of 3 saves time and still reaches every
    // last digit, as 3 shares no factor with 10. For example m = 12345 with two decimals is
    // written "123.45".
    for (uint32_t m = 0; m < 1000000; m += decimals == 0 ? 1 : 3) {
      const int n = decimals == 0 ? std::snprintf(text, sizeof text, "%u", m)
                                  : std::snprintf(text, sizeof text, "%u.%0*u", m / scale, decimals, m % scale);
      // Writes over the closing zero of the number, so text holds one string from then on and
      // length covers both parts.
      const int length = n + std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " Y20.5 E1");
      check(n, length);
    }
  }
  // Seven digits, all of them decimals: the most the inline reading takes.
  for (uint32_t m = 0; m < 10000000; m += 7) {
    const int n = std::snprintf(text, sizeof text, "-.%07u", m);
    const int length = n + std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ";c");
    check(n, length);
  }
  // Forms next to it that the general reading takes.
  for (const char* form : {"1.5e3 Y", "12345678 Y", "1.2345678 Y", ". Y1", "5. Y1", "-.5 Y1", "+7 Y10000"}) {
    std::snprintf(text, sizeof text, "%s", form);
    const int length = static_cast<int>(std::strlen(text));
    // strtod tells how much of each form is a number, so the expected count is not written out by
    // hand: 2 for "5. Y1", 5 for "1.5e3 Y".
    char* stop = nullptr;
    std::strtod(text, &stop);
    check(static_cast<int>(stop - text), length);
  }
}

TEST(number_text_test, double_and_integer_reading) {
  // 1e400 is too large for a double and 1e-400 too small, and both must end as strtod ends them.
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, so it tests the rounding.
  const char* samples[] = {"12.5", "-2", "1.5e2", "abc", " 80", "0.1", "1e400", "1e-400",
                           "9007199254740993", "123.456789012345678"};
  for (const char* s : samples) {
    double ours = -1.0;
    size_t used = jex::ParseDoublePrefix(s, s + std::strlen(s), &ours);
    char* end = nullptr;
    double theirs = std::strtod(s, &end);
    EXPECT_EQ(used, static_cast<size_t>(end - s)) << s;
    if (used) {
      EXPECT_EQ(ours, theirs) << s;
    }
  }
  struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Reading stops at the first character that does not fit, so "10.7" gives 10. One above the
  // largest value is refused, not clamped, while the smallest value is still accepted. Where ok is
  // false the value is not looked at.
  const IntCase ints[] = {{"220", true, 220},          {"  -3x", true, -3},   {"+7", true, 7},
                          {"2147483647", true, 2147483647}, {"2147483648", false, 0},
                          {"-2147483648", true, INT32_MIN}, {"abc", false, 0}, {"", false, 0},
                          {"-", false, 0},             {"10.7", true, 10}};
  for (const IntCase& c : ints) {
    int32_t v = 0;
    EXPECT_EQ(jex::ParseInt32Prefix(c.text, c.text + std::strlen(c.text), &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
