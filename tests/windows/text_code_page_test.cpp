// 8-bit text on Windows is in the C library's current code page: bytes stand
// for themselves in the "C" locale, and an ANSI or double-byte code page after
// a locale switch.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/format.h"
#include "platform/system.h"

namespace {

namespace p = jex::platform;

// Switches the character-type locale for one test and back to "C" after.
class CodePage {
 public:
  explicit CodePage(const char* locale) : ok_(std::setlocale(LC_CTYPE, locale) != nullptr) {}
  ~CodePage() { std::setlocale(LC_CTYPE, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(code_page_test, c_locale_maps_bytes_one_to_one) {
  CodePage c("C");
  std::string narrow;
  ASSERT_TRUE(p::WideToNarrow(u"A\u00E9\u00FF", 3, &narrow));
  EXPECT_EQ(narrow, "A\xE9\xFF");
  EXPECT_FALSE(p::WideToNarrow(u"\u20AC", 1, &narrow));
  std::u16string wide;
  ASSERT_TRUE(p::NarrowToWide("\xC3\xA9", 2, &wide));
  EXPECT_EQ(wide, (std::u16string{0xC3, 0xA9}));
  // The log's %S: every byte becomes the character of its value.
  EXPECT_EQ(jex::Format("%S", "\xC3\xA9-\xFF"), (std::u16string{0xC3, 0xA9, u'-', 0xFF}));
}

TEST(code_page_test, ansi_code_page_converts_both_ways_and_refuses_the_rest) {
  CodePage western(".1252");
  if (!western.ok()) GTEST_SKIP() << "code page 1252 is not available";
  std::string narrow;
  ASSERT_TRUE(p::WideToNarrow(u"\u20AC\u00E9", 2, &narrow));
  EXPECT_EQ(narrow, "\x80\xE9");
  // No best fit: a character the code page lacks fails the strict form.
  EXPECT_FALSE(p::WideToNarrow(u"a\u4E00", 2, &narrow));
  EXPECT_FALSE(p::WideToNarrow(u"\u0100", 1, &narrow));  // would best-fit to 'A'
  std::u16string wide;
  ASSERT_TRUE(p::NarrowToWide("\x80\xE9", 2, &wide));
  EXPECT_EQ(wide, u"\u20AC\u00E9");
}

TEST(code_page_test, double_byte_code_page_keeps_a_lone_lead_byte_in_the_lenient_form) {
  CodePage japanese(".932");
  if (!japanese.ok()) GTEST_SKIP() << "code page 932 is not available";
  std::u16string wide;
  ASSERT_TRUE(p::NarrowToWide("a\x82\xA0", 3, &wide));
  EXPECT_EQ(wide, u"a\u3042");
  EXPECT_FALSE(p::NarrowToWide("a\x82", 2, &wide));
  EXPECT_EQ(p::NarrowToWideLenient("a\x82\xA0" "b\x82", 5), (std::u16string{u'a', 0x3042, u'b', 0x82}));
  std::string narrow;
  ASSERT_TRUE(p::WideToNarrow(u"\u3042", 1, &narrow));
  EXPECT_EQ(narrow, "\x82\xA0");
}

}  // namespace
#endif  // _WIN32
