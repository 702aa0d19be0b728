/*
 * Checks the printf-style formatter that builds UTF-16 text: conversions against literal results,
 * the widening of 8-bit arguments outside Windows, and the cut of output that is too long. The
 * conversion table holds 8-bit expectations, so its results pass through U8 first.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "support/wide.h"

using jex::Format;
using jex::test::U8;

TEST(format_test, conversions_match_printf_forms) {
  const char16_t wide[] = u"COM3";
  struct Case {
    std::u16string got;
    const char* want;
  } cases[] = {
      {Format("AcquirePort() Could not open port '%s': %08X.\n", wide, 5u), "AcquirePort() Could not open port 'COM3': 00000005.\n"},
      {Format("%ws|%S", std::u16string(u"w"), "narrow"), "w|narrow"},
      {Format("%02d:%02d:%02d.%03d", 9, 5, 3, 7), "09:05:03.007"},
      {Format("%d %i %u", -42, 7, 4000000000u), "-42 7 4000000000"},
      {Format("%u %X", -1, -1), "4294967295 FFFFFFFF"},
      {Format("0x%08X", 0x80070057u), "0x80070057"},
      {Format("%.2f:0.0", 12.345), "12.35:0.0"},
      {Format("%.2f", 0.0f), "0.00"},
      {Format("100%% done"), "100% done"},
      {Format("[%5s][%-4d]", u"ab", 3), "[   ab][3   ]"},
      {Format("%S", static_cast<const char*>(nullptr)), "(null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(c.got), c.want);
}

#ifndef _WIN32
// The 8-bit text is UTF-8 on Linux; tests/windows has the code-page form.
TEST(format_test, eight_bit_text_is_widened_and_bad_bytes_kept) {
  // Valid UTF-8 becomes its characters; a byte that is not UTF-8 keeps its value.
  std::u16string got = Format("%S", "\xC3\xA9-\xFF");
  // Bytes C3 A9 become one character, the hyphen a second and the stray FF a third.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], u'\u00E9');
  EXPECT_EQ(got[1], u'-');
  EXPECT_EQ(got[2], char16_t{0xFF});
}
#endif

TEST(format_test, output_is_cut_to_capacity_and_terminated) {
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  // The full text has 12 characters; the capacity of 8 includes the terminator, so 7 are kept and
  // the returned length leaves the terminator out.
  size_t n = jex::FormatWide(buffer, 8, "%s-%d", u"abcdef", 12345);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::u16string(buffer), u"abcdef-");

  std::u16string longText(40000, u'a');
  // Format has a limit of its own: 40000 characters come back as 32767.
  std::u16string formatted = Format("%s", longText);
  EXPECT_EQ(formatted.size(), 32767u);
}
