/*
 * Runs the platform layer against real files: text conversion between UTF-16 and 8-bit, opening,
 * moving and removing files, and pulling nodes out of an XML document. The tests that touch the
 * disk each make a TempDir, build 8-bit paths in it and convert them with U16 for the calls under
 * test, then mostly check the outcome through independent helpers or stat. Error codes are read
 * directly after the failed open they belong to, before another platform call is made. Parts that
 * need symbolic links, FIFOs or mode bits are built only where POSIX calls exist.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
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
  // One character for each UTF-8 length: 1, 2, 3 and 4 bytes, so 10 bytes in all. The last lies
  // above U+FFFF and takes a surrogate pair, so the wide string has 5 units for 4 characters.
  std::u16string wide = u"A\u00E9\u20AC\U0001F600";
  ASSERT_TRUE(p::WideToNarrow(wide.data(), wide.size(), &narrow));
  EXPECT_EQ(narrow, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::u16string back;
  ASSERT_TRUE(p::NarrowToWide(narrow.data(), narrow.size(), &back));
  EXPECT_EQ(back, wide);

  // A high surrogate with no low one after it has no UTF-8 form, so the strict conversion must
  // fail. The array has no terminating zero; the length is passed instead.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_FALSE(p::WideToNarrow(lone, 3, &narrow));
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one.
  const char bad[] = "a\xFF" "b";
  EXPECT_FALSE(p::NarrowToWide(bad, 3, &back));
  // The lenient form keeps going: the byte 0xFF, which UTF-8 never uses, becomes the single unit
  // 0x00FF.
  EXPECT_EQ(p::NarrowToWideLenient(bad, 3), (std::u16string{u'a', 0xFF, u'b'}));
}
#endif

TEST(file_test, create_write_size_move_and_errors) {
  TempDir dir;
  std::u16string path = U16(dir.File("a.bin"));
  {
    p::File f = p::File::Open(path.c_str(), p::FileMode::Write);
    ASSERT_TRUE(f.valid());
    // The zero byte shows that the length counts and not a terminator; the line-end bytes show
    // that nothing is translated on the way to disk.
    ASSERT_TRUE(f.Write("\x00\x01\n\r", 4));
    EXPECT_EQ(f.Size(), 4);
  }
  std::string bytes;
  ASSERT_TRUE(p::ReadWholeFile(path.c_str(), &bytes));
  EXPECT_EQ(bytes, std::string("\x00\x01\n\r", 4));

  std::u16string moved = U16(dir.File("b.bin"));
  // The target already exists, so the move has to replace it rather than fail.
  jex::test::WriteTextFile(dir.File("b.bin"), "old");
  ASSERT_TRUE(p::Files().Move(path.c_str(), moved.c_str()));
  EXPECT_EQ(jex::test::ReadTextFile(dir.File("b.bin")), std::string("\x00\x01\n\r", 4));

  // The move took a.bin away, so its folder exists but the name does not. That is a different code
  // from the missing folder below, and an empty path counts as a missing path too.
  EXPECT_FALSE(p::File::Open(path.c_str(), p::FileMode::Read).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorFileNotFound);
  std::u16string noDir = U16(dir.File("none/x"));
  EXPECT_FALSE(p::File::Open(noDir.c_str(), p::FileMode::Write).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorPathNotFound);
  EXPECT_FALSE(p::File::Open(u"", p::FileMode::Write).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorPathNotFound);
}

// A job's name in a shared folder: read only as a regular file, never
// through a link, and never waiting for a FIFO's writer.
TEST(file_test, read_without_a_link_takes_regular_files_only) {
  TempDir dir;
  jex::test::WriteTextFile(dir.File("job.gcode"), "G1 X1\n");
  const std::u16string job = U16(dir.File("job.gcode"));
  p::File file = p::File::Open(job.c_str(), p::FileMode::ReadNoLink);
  ASSERT_TRUE(file.valid());
  // Zero-filled and larger than the 6 bytes read, so the text is terminated when it is made into a
  // string.
  char text[16] = {};
  EXPECT_EQ(file.Read(text, sizeof text), 6);
  EXPECT_EQ(std::string(text), "G1 X1\n");

  const std::u16string folder = U16(dir.path());
  EXPECT_FALSE(p::File::Open(folder.c_str(), p::FileMode::ReadNoLink).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorAccessDenied);
  const std::u16string missing = U16(dir.File("none.gcode"));
  EXPECT_FALSE(p::File::Open(missing.c_str(), p::FileMode::ReadNoLink).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorFileNotFound);
#ifndef _WIN32
  // A link gets a code of its own, so a caller can tell it from a folder or FIFO, which give
  // access denied.
  ASSERT_EQ(symlink(dir.File("job.gcode").c_str(), dir.File("link.gcode").c_str()), 0);
  const std::u16string link = U16(dir.File("link.gcode"));
  EXPECT_FALSE(p::File::Open(link.c_str(), p::FileMode::ReadNoLink).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorStoppedOnSymlink);
  // A plain read still follows it.
  EXPECT_TRUE(p::File::Open(link.c_str(), p::FileMode::Read).valid());
  // The FIFO has no writer, so an ordinary blocking open for reading would hang here instead of
  // failing.
  ASSERT_EQ(mkfifo(dir.File("fifo.gcode").c_str(), 0600), 0);
  const std::u16string fifo = U16(dir.File("fifo.gcode"));
  EXPECT_FALSE(p::File::Open(fifo.c_str(), p::FileMode::ReadNoLink).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorAccessDenied);
#endif
}

TEST(file_test, new_files_beside_others_are_unique_moved_by_descriptor_and_removed) {
  TempDir dir;
  const std::u16string prefix = U16(dir.File("temp.bin."));
  std::u16string first, second;
  // Both files are made from one prefix while the first still exists, so the names can differ only
  // in the part that is added.
  p::File a = p::File::CreateUnique(prefix.c_str(), &first);
  p::File b = p::File::CreateUnique(prefix.c_str(), &second);
  ASSERT_TRUE(a.valid());
  ASSERT_TRUE(b.valid());
  EXPECT_NE(first, second);
  for (const std::u16string* name : {&first, &second}) {
    EXPECT_EQ(name->size(), prefix.size() + p::kUniqueNameLength);
    EXPECT_EQ(name->compare(0, prefix.size(), prefix), 0);
  }
  EXPECT_EQ(a.Size(), 0);
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(stat(jex::test::U8(first).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the host's user may read a scratch file";
#endif

  // Written and read back through the descriptor; moved over a file that
  // stands at the target, which it replaces.
  ASSERT_TRUE(a.Write("new text", 8));
  // The old text is longer than the new one: had the bytes been written over it in place, its tail
  // would show in the final comparison.
  jex::test::WriteTextFile(dir.File("job.gcode"), "old text, longer");
  const std::u16string job = U16(dir.File("job.gcode"));
  ASSERT_TRUE(p::Files().MoveOpen(a.id(), first.c_str(), job.c_str()));
  EXPECT_FALSE(jex::test::FileExists(jex::test::U8(first)));
  // The write left the position at 8, so it must go back to 0 before reading. The descriptor still
  // reaches the same file after its name has changed.
  ASSERT_TRUE(a.Seek(0));
  char back[16] = {};
  EXPECT_EQ(a.Read(back, sizeof back), 8);
  EXPECT_EQ(std::string(back, 8), "new text");
  a.Close();
  EXPECT_EQ(jex::test::ReadTextFile(dir.File("job.gcode")), "new text");

  // A directory at the target is not replaced.
  std::filesystem::create_directory(dir.File("folder"));
  const std::u16string folder = U16(dir.File("folder"));
  // The refused move must leave the scratch file under its own name, since the removal below uses
  // both b and that name.
  EXPECT_FALSE(p::Files().MoveOpen(b.id(), second.c_str(), folder.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));

  // Removed while open: gone once closed.
  ASSERT_TRUE(p::Files().RemoveOpen(b.id(), second.c_str()));
  b.Close();
  EXPECT_FALSE(jex::test::FileExists(jex::test::U8(second)));

  std::u16string none;
  const std::u16string missing = U16(dir.File("missing")) + u"/temp.bin.";
  EXPECT_FALSE(p::File::CreateUnique(missing.c_str(), &none).valid());
  EXPECT_EQ(p::GetLastError(), p::kErrorPathNotFound);
}

#ifndef _WIN32
// The link stands at the very name the finished file is to take. Replacing the name leaves the
// victim's text alone; writing through it would put "container" there.
TEST(file_test, a_link_at_the_target_is_replaced_not_followed) {
  TempDir dir;
  jex::test::WriteTextFile(dir.File("victim"), "precious");
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("job.gcode.3w").c_str()), 0);
  const std::u16string prefix = U16(dir.File("temp.3w."));
  std::u16string made;
  p::File f = p::File::CreateUnique(prefix.c_str(), &made);
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(f.Write("container", 9));
  const std::u16string target = U16(dir.File("job.gcode.3w"));
  ASSERT_TRUE(p::Files().MoveOpen(f.id(), made.c_str(), target.c_str()));
  EXPECT_EQ(jex::test::ReadTextFile(dir.File("victim")), "precious");
  struct stat st{};
  // lstat looks at the name itself. stat would follow a link and report a regular file either way.
  ASSERT_EQ(lstat(dir.File("job.gcode.3w").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(jex::test::ReadTextFile(dir.File("job.gcode.3w")), "container");
}

TEST(file_test, access_rights_are_copied) {
  TempDir dir;
  jex::test::WriteTextFile(dir.File("job.gcode"), "job");
  // 0640 differs from the 0600 a unique file starts with, so finding it on the target shows that
  // the rights were copied.
  ASSERT_EQ(chmod(dir.File("job.gcode").c_str(), 0640), 0);
  const std::u16string job = U16(dir.File("job.gcode"));
  p::File source = p::File::Open(job.c_str(), p::FileMode::Read);
  const std::u16string prefix = U16(dir.File("temp.bin."));
  std::u16string made;
  p::File target = p::File::CreateUnique(prefix.c_str(), &made);
  ASSERT_TRUE(source.valid() && target.valid());
  ASSERT_TRUE(p::Files().CopyAccess(source.id(), target.id()));
  struct stat st{};
  ASSERT_EQ(stat(jex::test::U8(made).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}
#endif

TEST(xml_reader_test, walks_nodes_and_reports_errors_part_way) {
  TempDir dir;
  // The text stops inside <e>, with <e> and <a:r> both open, so the nodes before that point are
  // delivered and the error comes only afterwards.
  jex::test::WriteTextFile(dir.File("a.xml"), "<a:r x='1'><b>text</b><c/><!--n--><d>\xC3\xA9</d><e>");
  std::u16string path = U16(dir.File("a.xml"));
  auto reader = p::XmlReader::Open(path.c_str());
  ASSERT_TRUE(reader);
  std::string walk;
  p::XmlRead step;
  while ((step = reader->Read()) == p::XmlRead::Node) {
    switch (reader->Type()) {
      // The walk string records the order of nodes. An empty element is marked with "/" and gets
      // no end node, so <c/> adds one entry where <b> adds two.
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
