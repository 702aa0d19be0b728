// The job file checks of `print`: the files it refuses before any printer is
// involved, and the warnings about moves that do not print as sliced.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fixtures.h"
#include "hresult_text.h"
#include "job_file_check.h"
#include "support/temp_dir.h"

namespace jexprint::test {
namespace {

JobFileFacts FactsOf(const std::string& text) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("job.gcode"), text);
  return ReadJobFileFacts(dir.File("job.gcode"));
}

TEST(jexprint_job_file, refusals) {
  std::string random;
  for (int i = 0; i < 4000; ++i) random.push_back(static_cast<char>(0x80 + (i * 37) % 0x7F));  // high bytes, no UTF-8
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // null: taken
  };
  const Case cases[] = {
      {"empty", "", "is empty: there is nothing to print"},
      {"NUL bytes", std::string("G28\nG1 X1 Y1\n\0\0G1 X2\n", 22), "holds NUL bytes (the first on line 3)"},
      {"mostly not text", random, "% of its bytes are not printable text"},
      {"G-code", "G28\nG1 X1 Y1 E1\n", nullptr},
      {"UTF-8 comments", "; Düse 0,4 mm, 210 °C – PLA\nG1 X1 Y1\n", nullptr},
      {"a few Latin-1 bytes", "; D\xFC" "se\nG1 X1 Y1 E1\nG1 X2 Y2 E2\nG1 X3 Y3 E3\n", nullptr},
      {"a control character", "G1 X1 Y1\n\x1A", nullptr},
      {"only comments", "; nothing but a comment\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = JobFileRefusal(FactsOf(c.text), "job.gcode");
    if (c.refusal) {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
      EXPECT_NE(refusal.find("job.gcode"), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
  }

  jex::test::TempDir dir;
  EXPECT_NE(JobFileRefusal(ReadJobFileFacts(dir.path()), dir.path()).find("is a folder, not a job file"),
            std::string::npos);
  EXPECT_NE(JobFileRefusal(ReadJobFileFacts(dir.File("none.gcode")), "none.gcode").find("cannot read the job file"),
            std::string::npos);
}

TEST(jexprint_job_file, text_warnings) {
  const auto none = JobTextWarnings(FactsOf("; nothing\nG28\nG92 X0 Y0\nM104 S200\nG1 Z5\n"));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(none[0].find("no move in X or Y at all"), std::string::npos);

  const auto control = JobTextWarnings(FactsOf("G1 X1 Y1\nG1 X2\x01\n\x1A"));
  ASSERT_EQ(control.size(), 1u);
  EXPECT_NE(control[0].find("2 control characters (the first on line 2)"), std::string::npos) << control[0];

  EXPECT_TRUE(JobTextWarnings(FactsOf("G28\nG0 X1 Y1\n")).empty());
}

// Which lines count as moves.
TEST(jexprint_job_file, moves_by_line) {
  const std::string job =
      "; X1 Y1 in a comment\n"   // 1
      "G28 X0 Y0\n"              // 2: homing, not a move
      "G92 X0 Y0\n"              // 3: setting the position
      "G0 X10 Y10\r\n"           // 4
      "G1 Z0.3 F3000\n"          // 5: no X or Y
      "G1 F1200 Y5 ; to Y\n"     // 6
      "N7 G1 X3*12\n"            // 7: a line number and a checksum
      "g1 x5 y5\n"               // 8: lower case is not G-code here
      "G2 X1 Y1 I1 J0\n"         // 9
      "G91\n"                    // 10
      "G1 X5 Y5\n"               // 11: relative
      "G1 E-2 Z1\n"              // 12: relative, but no X or Y
      "G90\n"                    // 13
      "G1 X20 Y20 E3\n"          // 14
      "G10 X1\n"                 // 15: not a move
      "G1 X20\n"                 // 16
      "G2 I5 J0\n"               // 17: a full circle
      "G1 I5\n"                  // 18: no arc, no X or Y
      "G3 R5 ; X1\n"             // 19: no centre offset, no X or Y
      "G1 X20";                  // 20: a last line without LF counts too
  const JobFileFacts facts = FactsOf(job);
  EXPECT_EQ(facts.moves, 9u);
  EXPECT_EQ(facts.earlyMoveLines, (std::vector<int64_t>{4, 6, 7, 9, 11, 14, 16, 17, 20}));
}

// A line that crosses the boundary between two read blocks is one line.
TEST(jexprint_job_file, long_files_are_counted_across_blocks) {
  std::string job;
  while (job.size() < (1u << 20) - 5) job += "; padding padding padding padding\n";
  job.resize((1u << 20) - 5);
  job += "\nG1 X10 Y10 ; a move across the block boundary\nG1 X1 Y1\n";
  const JobFileFacts facts = FactsOf(job);
  int64_t lines = 1;
  for (size_t i = 0; i + 1 < job.size(); ++i) lines += job[i] == '\n';
  EXPECT_EQ(facts.moves, 2u);
  ASSERT_EQ(facts.earlyMoveLines.size(), 2u);
  EXPECT_EQ(facts.earlyMoveLines[1], lines);
  EXPECT_EQ(facts.bytes, job.size());
}

TEST(jexprint_job_file, move_warnings_name_the_lines) {
  std::string job = "; sliced\n";
  for (int i = 2; i <= 12; ++i) job += i % 2 == 0 ? "G1 X" + std::to_string(i) + " Y1\n" : "M117 x\n";
  job += "G91\nG1 X5 Y5\nG90\n";  // lines 13 to 15
  job += "G3 X1 Y1 I-1 J0\nG2 I5\nG2 X3 Y3 R2\n";  // lines 16 to 18: arcs, two with a centre offset
  const JobFileFacts facts = FactsOf(job);

  const auto atThirty = JobMoveWarnings(facts, JobTurn{30, 150});
  ASSERT_EQ(atThirty.size(), 1u);  // every move lies in the lines left alone, the relative one and the arcs too
  EXPECT_NE(atThirty[0].find("lines 2, 4, 6, 8, 10 and 5 more move in X or Y before line 30"), std::string::npos)
      << atThirty[0];
  EXPECT_NE(atThirty[0].find("half a turn about the centre of the 150 mm bed"), std::string::npos);

  // From the turned part on, the library turns relative moves and arc
  // centres as well: nothing there is warned about.
  for (int32_t skipLine : {5, 14, 17}) {
    SCOPED_TRACE(skipLine);
    const auto warnings = JobMoveWarnings(facts, JobTurn{skipLine, 200});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("before line " + std::to_string(skipLine)), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("relative"), std::string::npos) << warnings[0];
  }
  const auto atFive = JobMoveWarnings(facts, JobTurn{5, 200});
  EXPECT_NE(atFive[0].find("lines 2 and 4 move in X or Y before line 5"), std::string::npos) << atFive[0];
  const auto atSeventeen = JobMoveWarnings(facts, JobTurn{17, 200});
  EXPECT_NE(atSeventeen[0].find("lines 2, 4, 6, 8, 10 and 3 more move"), std::string::npos) << atSeventeen[0];
  EXPECT_TRUE(JobMoveWarnings(facts, JobTurn{1, 200}).empty());
  EXPECT_EQ(LineList({7}, 1), "7");
  EXPECT_EQ(LineList({1, 2, 3, 4, 5}, 5), "1, 2, 3, 4 and 5");
  EXPECT_EQ(LineList({1, 2, 3, 4, 5}, 9), "1, 2, 3, 4, 5 and 4 more");
}

TEST(jexprint_job_file, strict_refuses_what_is_warned_about) {
  const JobFileFacts facts = FactsOf("G1 X1 Y1\n; more\n; more\nG1 X2 Y2\n");
  for (bool strict : {false, true}) {
    std::ostringstream out, err;
    const int code = ReportJobMoves(facts, JobTurn{3, 150}, strict, Streams{out, err, false});
    EXPECT_EQ(code, strict ? kExitJobFile : kExitOk);
    EXPECT_NE(out.str().find("leaves lines 1 to 2 as they are and turns X and Y from line 3 on"), std::string::npos)
        << out.str();
    EXPECT_NE(err.str().find(strict ? "refused (--strict): line 1 moves" : "warning: line 1 moves"),
              std::string::npos)
        << err.str();
  }
  std::ostringstream out, err;
  EXPECT_EQ(ReportJobMoves(facts, JobTurn{1, 150}, true, Streams{out, err, false}), kExitOk);
  EXPECT_NE(out.str().find("turns X and Y on every line"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "");

  // Relative moves and arcs with centre offsets from the turned part on are
  // turned right by the library: --strict takes the job.
  const JobFileFacts turned = FactsOf("; sliced\nG91\nG1 X5 Y5\nG90\nG2 X1 Y1 I1 J1\nG3 I-2 J0\n");
  std::ostringstream turnedOut, turnedErr;
  EXPECT_EQ(ReportJobMoves(turned, JobTurn{2, 150}, true, Streams{turnedOut, turnedErr, false}), kExitOk);
  EXPECT_EQ(turnedErr.str(), "");
}

// `print` refuses bad files before it loads the library or opens a printer.
TEST(jexprint_job_file, print_refuses_bad_files_with_exit_code_6) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("empty.gcode"), "");
  jex::test::WriteTextFile(dir.File("nul.gcode"), std::string("G1 X1 Y1\n\0", 10));
  const std::string empty = dir.File("empty.gcode"), nul = dir.File("nul.gcode");
  for (const std::string& job : {empty, nul, dir.path()}) {
    for (const char* how : {"--port", "--simulate"}) {
      const auto result = RunJexprint({"--library", "/nonexistent/libjexserial.so", "print", job.c_str(), how,
                                       std::string(how) == "--port" ? "JEX1" : "plain"});
      EXPECT_EQ(result.code, kExitJobFile) << job << " " << how << ": " << result.err;
      EXPECT_NE(result.err.find("'" + job + "'"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("library"), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace jexprint::test
