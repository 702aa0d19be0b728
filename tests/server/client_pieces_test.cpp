// Pieces of the routes OctoPrint's clients call, called directly: G-code a
// client writes turned for the printer as the library turns a job's moves,
// and the display names kept in the state folder.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "display_names.h"
#include "gcode_turn.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

using server::TurnForPrinter;

TEST(client_pieces, lines_are_turned_as_the_library_turns_a_jobs_moves) {
  const struct Case {
    std::vector<std::string> given;
    std::vector<std::string> turned;  // about a 140 mm bed
  } cases[] = {
      // Positions: width - value; the Z, the feed and the extrusion keep theirs.
      {{"G1 X10 Y20 Z0.3 E1.5 F1200"}, {"G1 X130 Y120 Z0.3 E1.5 F1200"}},
      {{"G0 X70 Y70"}, {"G0 X70 Y70"}},  // the centre stays
      {{"G0 X0 Y0"}, {"G0 X140 Y140"}},
      {{"G1 X-2.5 Y140.25"}, {"G1 X142.5 Y-0.25"}},
      // After G91 a move's X and Y are distances: -value; G90 ends it.
      {{"G91", "G1 X5 Y-5 Z1", "G90", "G1 X5"}, {"G91", "G1 X-5 Y5 Z1", "G90", "G1 X135"}},
      // G92 sets a position, also after G91.
      {{"G91", "G92 X0 Y10"}, {"G91", "G92 X140 Y130"}},
      // An arc's centre offset turns about 0 however its end turns.
      {{"G2 X10 Y10 I5 J-5"}, {"G2 X130 Y130 I-5 J5"}},
      // Homing, temperatures, comments and line numbers keep their text.
      {{"G28 X0 Y0", "M104 S200", "; G1 X10", "G1 X10 ; to X10"}, {"G28 X0 Y0", "M104 S200", "; G1 X10", "G1 X130 ; to X10"}},
      {{"N5 G1 X1"}, {"N5 G1 X139"}},
      // A letter without a number is left alone.
      {{"G1 X Y5"}, {"G1 X Y135"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.front());
    const auto turned = TurnForPrinter(c.given, 140);
    ASSERT_TRUE(turned);
    EXPECT_EQ(*turned, c.turned);
  }
  // Without the bed's width a position cannot be turned; a distance can.
  EXPECT_FALSE(TurnForPrinter({"G1 X10"}, 0));
  EXPECT_EQ(*TurnForPrinter({"G91", "G1 X10", "G90"}, 0), (std::vector<std::string>{"G91", "G1 X-10", "G90"}));
  EXPECT_EQ(server::GcodeNumber(-0.00001), "0");
  EXPECT_EQ(server::GcodeNumber(12.5), "12.5");
  EXPECT_EQ(server::GcodeNumber(-3), "-3");
}

TEST(client_pieces, display_names_are_cleaned_kept_and_read_only_from_the_servers_own_file) {
  std::string why;
  EXPECT_EQ(*server::CleanDisplayName("  Left one\t", why), "Left one");
  EXPECT_EQ(*server::CleanDisplayName("Drucker Süd", why), "Drucker Süd");
  EXPECT_EQ(*server::CleanDisplayName("   ", why), "");
  for (const std::string& bad : {std::string("a\nb"), std::string("a\x7f"), std::string("\xff\xfe"),
                                std::string(121, 'x')})
    EXPECT_FALSE(server::CleanDisplayName(bad, why)) << bad;

  jex::test::TempDir dir;
  {
    server::DisplayNames names;
    std::string note;
    names.Load(dir.path(), note);
    EXPECT_TRUE(note.empty()) << note;
    std::string error;
    ASSERT_TRUE(names.Set("SIM1", "Left", error)) << error;
    ASSERT_TRUE(names.Set("SIM2", "Right", error)) << error;
    ASSERT_TRUE(names.Set("SIM2", "", error)) << error;
    EXPECT_EQ(names.Get("SIM2"), "");
  }
  const std::string file = dir.File("display-names.json");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  {
    server::DisplayNames names;
    std::string note;
    names.Load(dir.path(), note);
    EXPECT_EQ(names.Get("SIM1"), "Left");
    EXPECT_EQ(names.Get("SIM2"), "");
  }
  // A link in the file's place is not followed, and said so; a name set
  // then replaces the link with a file of the server's own.
  const std::string elsewhere = dir.File("elsewhere.json");
  jex::test::WriteTextFile(elsewhere, R"({"printers": {"SIM1": "planted"}})");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
  server::DisplayNames names;
  std::string note;
  names.Load(dir.path(), note);
  EXPECT_EQ(names.Get("SIM1"), "");
  EXPECT_NE(note.find("link"), std::string::npos) << note;
  std::string error;
  ASSERT_TRUE(names.Set("SIM1", "Mine", error)) << error;
  EXPECT_EQ(jex::test::ReadTextFile(elsewhere), R"({"printers": {"SIM1": "planted"}})");
  struct stat after {};
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
