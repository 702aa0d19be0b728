#include <gtest/gtest.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/xml_reader.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

namespace p = jex::platform;
using jex::test::TempDir;
using jex::test::U16;

#ifndef _WIN32
// The 8-bit text is UTF-8 on Linux; tests/windows has the code-page form.
TEST(text_conversion_test, strict_and_lenient_forms) {
  std::string narrow;
  std::u16string wide = u"A\u00E9\u20AC\U0001F600";
  ASSERT_TRUE(p::WideToNarrow(wide.data(), wide.size(), &narrow));
  EXPECT_EQ(narrow, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::u16string back;
  ASSERT_TRUE(p::NarrowToWide(narrow.data(), narrow.size(), &back));
  EXPECT_EQ(back, wide);

  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_FALSE(p::WideToNarrow(lone, 3, &narrow));
  const char bad[] = "a\xFF" "b";
  EXPECT_FALSE(p::NarrowToWide(bad, 3, &back));
  EXPECT_EQ(p::NarrowToWideLenient(bad, 3), (std::u16string{u'a', 0xFF, u'b'}));
}
#endif

TEST(file_test, create_write_size_move_and_errors) {
  TempDir dir;
  std::u16string path = U16(dir.File("a.bin"));
  {
    p::File f = p::File::Open(path.c_str(), p::FileMode::Write);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.Write("\x00\x01\n\r", 4));
    EXPECT_EQ(f.Size(), 4);
  }
  std::string bytes;
  ASSERT_TRUE(p::ReadWholeFile(path.c_str(), &bytes));
  EXPECT_EQ(bytes, std::string("\x00\x01\n\r", 4));

  std::u16string moved = U16(dir.File("b.bin"));
  jex::test::WriteTextFile(dir.File("b.bin"), "old");
  ASSERT_TRUE(p::Files().Move(path.c_str(), moved.c_str()));
  EXPECT_EQ(jex::test::ReadTextFile(dir.File("b.bin")), std::string("\x00\x01\n\r", 4));

  EXPECT_FALSE(p::File::Open(path.c_str(), p::FileMode::Read).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorFileNotFound);
  std::u16string noDir = U16(dir.File("none/x"));
  EXPECT_FALSE(p::File::Open(noDir.c_str(), p::FileMode::Write).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorPathNotFound);
  EXPECT_FALSE(p::File::Open(u"", p::FileMode::Write).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorPathNotFound);
}

TEST(xml_reader_test, walks_nodes_and_reports_errors_part_way) {
  TempDir dir;
  jex::test::WriteTextFile(dir.File("a.xml"), "<a:r x='1'><b>text</b><c/><!--n--><d>\xC3\xA9</d><e>");
  std::u16string path = U16(dir.File("a.xml"));
  auto reader = p::XmlReader::Open(path.c_str());
  ASSERT_TRUE(reader);
  std::string walk;
  p::XmlRead step;
  while ((step = reader->Read()) == p::XmlRead::Node) {
    switch (reader->Type()) {
      case p::XmlNodeType::Element: walk += "<" + jex::test::U8(reader->QualifiedName()) + (reader->IsEmptyElement() ? "/" : "") + ">"; break;
      case p::XmlNodeType::EndElement: walk += "</>"; break;
      case p::XmlNodeType::Text: walk += jex::test::U8(reader->Value()); break;
      case p::XmlNodeType::Comment: walk += "#"; break;
      default: walk += "?";
    }
  }
  EXPECT_EQ(step, p::XmlRead::Error);
  EXPECT_EQ(walk, "<a:r><b>text</><c/>#<d>\xC3\xA9</><e>");
  EXPECT_EQ(reader->Read(), p::XmlRead::End);  // the walk stays over

  std::u16string missing = U16(dir.File("missing.xml"));
  EXPECT_EQ(p::XmlReader::Open(missing.c_str()), nullptr);
}

}  // namespace
