// The turned job draws the original job's path turned half a turn about the
// bed's centre: both jobs are replayed as a printer runs them (absolute and
// relative positioning, straight moves and arcs, G92 and homing), and every
// point of the turned path from line skipLine on must be the original point
// (x, y) taken to (width - x, width - y), within the 4 decimals the turned
// numbers are written with. Nothing else changes: a line whose command is not
// a move (G0 to G3) or G92 keeps its bytes (machine limits such as M201 X9000,
// homing such as G28 X0), and so does every comment.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/coordinate_flip.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The words of a line's code (before any ";"): a capital letter and the
// number after it; the command is the first word.
struct Words {
  std::optional<double> get(char letter) const {
    for (const auto& [l, v] : words)
      if (l == letter) return v;
    return std::nullopt;
  }
  std::vector<std::pair<char, double>> words;
};

Words ReadWords(std::string_view line) {
  Words w;
  std::string code(line.substr(0, line.find(';')));
  const char* p = code.c_str();
  while (*p) {
    if (std::isupper(static_cast<unsigned char>(*p))) {
      char* end = nullptr;
      const double value = std::strtod(p + 1, &end);
      if (end != p + 1) {
        w.words.emplace_back(*p, value);
        p = end;
        continue;
      }
    }
    ++p;
  }
  return w;
}

struct Point {
  double x, y;
};

// One line's part of the path: the points the head passes (for an arc some
// points along it, then its end), or none when the head does not move in the
// plane or its position is not known.
struct Step {
  std::vector<Point> points;
  bool relative = false;
  bool arc = false;
};

// A printer's view of X and Y, line by line. `frameFrom`: positions set by a
// line numbered at least this belong to the turned frame; those set earlier
// (in the lines the flip leaves alone) do not, and a path that starts from
// them is not compared.
class Replay {
 public:
  explicit Replay(int64_t frameFrom) : frameFrom_(frameFrom) {}

  Step run(std::string_view line, int64_t number) {
    Step step;
    const Words w = ReadWords(line);
    if (w.words.empty() || w.words[0].first != 'G') return step;
    const double code = w.words[0].second;
    if (code != std::floor(code)) return step;
    const int g = static_cast<int>(code);
    if (g == 90) relative_ = false;
    if (g == 91) relative_ = true;
    if (g == 28) {
      // Homing: the position is the printer's home, in neither frame.
      const bool some = w.get('X') || w.get('Y') || w.get('Z');
      if (!some || w.get('X')) axis_[0] = {};
      if (!some || w.get('Y')) axis_[1] = {};
    }
    if (g == 92) {
      const char letters[2] = {'X', 'Y'};
      for (int a = 0; a < 2; ++a)
        if (auto v = w.get(letters[a])) axis_[a] = {true, number >= frameFrom_, *v};
    }
    if (g < 0 || g > 3) return step;
    const Axis start[2] = {axis_[0], axis_[1]};
    const char letters[2] = {'X', 'Y'};
    bool moved = false;
    for (int a = 0; a < 2; ++a) {
      auto v = w.get(letters[a]);
      if (!v) continue;
      moved = true;
      if (relative_) {
        axis_[a].value += *v;  // the frame and the knowledge stay what they were
      } else {
        axis_[a] = {true, number >= frameFrom_, *v};
      }
    }
    const bool arc = (g == 2 || g == 3) && (w.get('I') || w.get('J'));
    if (!moved && !arc) return step;
    step.relative = relative_;
    step.arc = arc;
    if (!Comparable(start[0]) || !Comparable(start[1]) || !Comparable(axis_[0]) || !Comparable(axis_[1]))
      return step;
    const Point s{start[0].value, start[1].value}, e{axis_[0].value, axis_[1].value};
    if (arc) {
      const Point c{s.x + w.get('I').value_or(0.0), s.y + w.get('J').value_or(0.0)};
      const double r = std::hypot(s.x - c.x, s.y - c.y);
      const double a0 = std::atan2(s.y - c.y, s.x - c.x);
      double sweep = std::atan2(e.y - c.y, e.x - c.x) - a0;
      if (g == 2) {
        while (sweep >= -1e-9) sweep -= 2 * kPi;  // clockwise; the end on the start: a full circle
      } else {
        while (sweep <= 1e-9) sweep += 2 * kPi;
      }
      for (double t : {0.125, 0.25, 0.5, 0.75, 0.875})
        step.points.push_back({c.x + r * std::cos(a0 + t * sweep), c.y + r * std::sin(a0 + t * sweep)});
    }
    step.points.push_back(e);
    return step;
  }

 private:
  struct Axis {
    bool known = false;
    bool turnedFrame = false;
    double value = 0.0;
  };
  bool Comparable(const Axis& axis) const { return axis.known && (axis.turnedFrame || frameFrom_ <= 1); }

  int64_t frameFrom_;
  bool relative_ = false;
  Axis axis_[2];
};

struct Comparison {
  int64_t points = 0;          // points compared
  int64_t relativePoints = 0;  // among them, of moves in relative positioning
  int64_t arcPoints = 0;       // of arcs
  int64_t mismatches = 0;
  std::string first;           // the first mismatch
  int64_t keptWithXY = 0;      // lines of other commands with X or Y words, from skipLine on
  int64_t comments = 0;        // comments compared
  int64_t changedCommands = 0;  // lines of other commands that changed
  int64_t changedComments = 0;  // comments of moves that changed
  std::string firstChanged;
};

// A line's command as the printer reads it: the first word of its code after
// an optional line number, as letter and number ("G1", "M201"); empty for a
// comment or an empty line.
std::string CommandOf(std::string_view line) {
  const Words w = ReadWords(line);
  size_t i = !w.words.empty() && w.words[0].first == 'N' ? 1 : 0;
  if (i >= w.words.size()) return "";
  std::ostringstream command;
  command << w.words[i].first << w.words[i].second;
  return command.str();
}

bool IsMoveOrG92(const std::string& command) {
  return command == "G0" || command == "G1" || command == "G2" || command == "G3" || command == "G92";
}

// Checks that the turned line changes nothing but a move's or G92's code:
// another command keeps every byte, and every comment keeps its bytes.
void CompareKeptBytes(std::string_view before, std::string_view after, int64_t number, int32_t skipLine,
                      Comparison& result) {
  const auto note = [&](const char* what, int64_t& count) {
    if (result.changedCommands + result.changedComments == 0)
      result.firstChanged = "line " + std::to_string(number) + " (" + what + "): " + std::string(before) +
                            " -> " + std::string(after);
    ++count;
  };
  const std::string command = CommandOf(before);
  if (!IsMoveOrG92(command)) {
    const Words w = ReadWords(before);
    if (number >= skipLine && (w.get('X') || w.get('Y'))) ++result.keptWithXY;
    if (after != before) note("not a move", result.changedCommands);
    return;
  }
  const size_t comment = before.find(';');
  if (comment == std::string_view::npos) return;
  ++result.comments;
  const size_t turnedComment = after.find(';');
  if (turnedComment == std::string_view::npos || after.substr(turnedComment) != before.substr(comment))
    note("its comment", result.changedComments);
}

// Replays both jobs and compares the turned path with the original turned.
Comparison ComparePaths(std::string_view original, std::string_view turned, int32_t skipLine, double width) {
  Comparison result;
  const auto before = jex::test::JobLines(original);
  const auto after = jex::test::JobLines(turned);
  EXPECT_EQ(after.size(), before.size()) << "lines were added or removed";
  // The original's positions are all in the frame the slicer meant; the
  // turned job's only once a turned line has set them.
  Replay slicer(1), printer(skipLine);
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    const int64_t number = static_cast<int64_t>(i) + 1;
    CompareKeptBytes(before[i], after[i], number, skipLine, result);
    const Step want = slicer.run(before[i], number);
    const Step got = printer.run(after[i], number);
    if (number < skipLine || got.points.empty() || want.points.empty()) continue;
    if (got.points.size() != want.points.size()) {
      if (result.mismatches++ == 0) result.first = "line " + std::to_string(number) + ": the arc became a line";
      continue;
    }
    for (size_t k = 0; k < got.points.size(); ++k) {
      ++result.points;
      if (want.relative) ++result.relativePoints;
      if (want.arc) ++result.arcPoints;
      const double dx = got.points[k].x - (width - want.points[k].x);
      const double dy = got.points[k].y - (width - want.points[k].y);
      if (std::hypot(dx, dy) > 2e-3 && result.mismatches++ == 0) {
        std::ostringstream why;
        why << "line " << number << " (" << before[i] << " -> " << after[i] << "): point " << k << " at ("
            << got.points[k].x << ", " << got.points[k].y << "), the original's turned at ("
            << width - want.points[k].x << ", " << width - want.points[k].y << ")";
        result.first = why.str();
      }
    }
  }
  return result;
}

std::string FlipXY(const std::string& text, int32_t skipLine, int32_t width) {
  jex::test::TempDir dir;
  const std::string path = dir.File("job.gcode");
  jex::test::WriteTextFile(path, text);
  EXPECT_EQ(jex::flipXY(skipLine, width, jex::test::U16(path).c_str()), 0);
  return jex::test::ReadTextFile(path);
}

// The same lines turned the way the flip once turned them: every X and Y as a
// position, I and J left alone.
std::string FlipAsPositionsOnly(const std::string& text, float width) {
  std::string out;
  for (std::string_view line : jex::test::JobLines(text)) {
    std::vector<char> buffer(line.size() + jex::kFlipLineExtra);
    out.append(buffer.data(), jex::flipLine(line, width, buffer.data()));
  }
  return out;
}

// The lines turned the way the flip turned them before it knew commands and
// comments: in every line the first "X" followed by a number, wherever it
// stands, and the first "Y" after it, as positions.
std::string TurnEverywhere(const std::string& text, double width) {
  std::string out;
  for (std::string_view view : jex::test::JobLines(text)) {
    std::string line(view);
    size_t from = 0;
    for (char letter : {'X', 'Y'}) {
      for (size_t at = line.find(letter, from); at != std::string::npos; at = line.find(letter, at + 1)) {
        char* end = nullptr;
        const double value = std::strtod(line.c_str() + at + 1, &end);
        if (end == line.c_str() + at + 1) continue;
        char turned[64];
        std::snprintf(turned, sizeof turned, "%.4f", width - value);
        const size_t used = static_cast<size_t>(end - (line.c_str() + at + 1));
        line.replace(at + 1, used, turned);
        from = at + 1 + std::strlen(turned);
        break;
      }
    }
    out += line + "\r\n";
  }
  return out;
}

// Lines as start codes and slicers write them around the moves: machine
// limits, homing, offsets, the settings block at the end of a job, and moves
// whose comments hold letters and numbers.
std::string KeptLinesJob() {
  return "M201 X9000 Y9000 Z500 E10000 ; sets maximum accelerations, mm/sec^2\n"
         "M203 X500 Y500 Z12 E120 ; sets maximum feedrates, mm / sec\n"
         "M205 X10.00 Y10.00 Z0.20 E2.50 ; sets the jerk limits, mm/sec\n"
         "M205 X8.00 Y8.00 Z0.40 E5.00 ;Setup Jerk\n"
         "G28 ;Home\n"
         "G1 X10.1 Y20 Z0.28 F5000.0 ;Move to start position X10 Y20\n"
         "G1 X10.1 Y120.0 Z0.28 F1500.0 E15 ;Draw the first line\n"
         "G92 E0 ; reset, not X0\n"
         "G1 X50 Y50 E1 ; to X5 Y5\n"
         "G1 Z1 ; lift over X60 Y60\n"
         "M206 X-5 Y3\n"
         "G92 X50 Y50 ; the position is X50 Y50\n"
         "G1 X60 Y60 E2 ;X70\n"
         "G28 X0  ; home X axis\n"
         "M84 X Y E\n"
         "; end_gcode = M104 S0 ; turn off temperature\\nG28 X0  ; home X axis\\nM84     ; disable motors\\n\n";
}

TEST(turned_path_test, other_commands_and_comments_keep_their_bytes) {
  const std::string job = KeptLinesJob();
  for (int32_t skipLine : {1, 3}) {
    SCOPED_TRACE("skipLine " + std::to_string(skipLine));
    const Comparison c = ComparePaths(job, FlipXY(job, skipLine, 200), skipLine, 200);
    EXPECT_EQ(c.mismatches, 0) << c.first;
    EXPECT_EQ(c.changedCommands + c.changedComments, 0) << c.firstChanged;
    EXPECT_GE(c.keptWithXY, 4);
    EXPECT_GE(c.comments, 5);
    EXPECT_GE(c.points, 3);
  }
  // The old turn changes both, and the comparison tells.
  const Comparison old = ComparePaths(job, TurnEverywhere(job, 200), 1, 200);
  EXPECT_GT(old.changedCommands, 0);
  EXPECT_GT(old.changedComments, 0);
}

// A part drawn with arcs as arc-fitting slicers write them: quarter and half
// circles both ways round, a full circle, arcs in relative positioning, an arc
// whose offsets stand before its end point, and an R-form arc among them (the
// replay takes that one as a move to its end point, the one thing it turns).
std::string ArcJob() {
  return "G21\nG90\nG28\nG92 E0\n"
         "G1 Z0.3 F3000\n"
         "G0 X60 Y50 F6000\n"
         "G3 X50 Y60 I-10 J0 E0.5 F1200\n"      // a quarter, counter-clockwise
         "G3 X40 Y50 I0 J-10 E1.0\n"
         "G2 X30 Y40 I-10 J0 E1.5 ; clockwise\n"
         "G2 X30.123 Y20.456 I0.0615 J-9.778 E2.0\n"
         "G1 X70 Y20 E3\n"
         "G2 X70 Y20 I5.5 J5.5 E4\n"             // a full circle
         "G91\n"
         "G2 X10 Y0 I5 J0 E0.5\n"                 // relative: end and centre from the start
         "G3 X-4.25 Y6.5 I-2 J3.25 E0.4\n"
         "G1 X5 Y-5 E0.2\n"
         "G90\n"
         "G2 J-7.5 I2.5 X90 Y40 E5\n"             // offsets first
         "G3 X100 Y50 R10 E5.5\n"                  // R-form: only the end point turns
         "G1 X110.5 Y60.25 E6\n"
         "M107\n";
}

TEST(turned_path_test, arcs_and_relative_moves_trace_the_turned_path) {
  const std::string job = ArcJob();
  for (int32_t skipLine : {1, 5, 7}) {
    for (int32_t width : {150, 200, 235}) {
      SCOPED_TRACE("skipLine " + std::to_string(skipLine) + ", width " + std::to_string(width));
      const Comparison c = ComparePaths(job, FlipXY(job, skipLine, width), skipLine, width);
      EXPECT_EQ(c.mismatches, 0) << c.first;
      EXPECT_EQ(c.changedCommands + c.changedComments, 0) << c.firstChanged;
      EXPECT_GT(c.arcPoints, 0) << "no arc was compared";
      EXPECT_GT(c.relativePoints, 0) << "no relative move was compared";
    }
  }
}

// The comparison catches the old turn: relative distances turned as positions
// and arc offsets left as they were draw another path.
TEST(turned_path_test, the_comparison_tells_the_old_turn_apart) {
  const std::string job = ArcJob();
  const Comparison c = ComparePaths(job, FlipAsPositionsOnly(job, 200.0f), 1, 200);
  EXPECT_GT(c.mismatches, 0);
}

class turned_path_real_test : public ::testing::TestWithParam<std::string> {};

TEST_P(turned_path_real_test, the_turned_job_draws_the_slicers_path_turned) {
  const std::string text = jex::test::ReadTextFile(jex::test::RealSampleJobPath(GetParam()));
  for (int32_t skipLine : {1, 30}) {
    SCOPED_TRACE("skipLine " + std::to_string(skipLine));
    const Comparison c = ComparePaths(text, FlipXY(text, skipLine, 150), skipLine, 150);
    EXPECT_EQ(c.mismatches, 0) << c.first;
    EXPECT_GT(c.points, 1000) << "too little of the path was compared";
    EXPECT_EQ(c.changedCommands + c.changedComments, 0) << c.firstChanged;
    EXPECT_GT(c.comments, 0);
    // Where the slicer wrote other commands with X or Y words (machine
    // limits, homing), the comparison sees them: the old turn changed them.
    if (c.keptWithXY > 0) {
      EXPECT_GT(ComparePaths(text, TurnEverywhere(text, 150), skipLine, 150).changedCommands, 0);
    }
  }
  // Where the slicer wrote arcs or relative moves, the comparison sees them:
  // turned as plain positions they draw another path.
  if (text.find("\nG91") != std::string::npos || text.find("\nG2 ") != std::string::npos ||
      text.find("\nG3 ") != std::string::npos) {
    EXPECT_GT(ComparePaths(text, FlipAsPositionsOnly(text, 150.0f), 1, 150).mismatches, 0);
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) { return jex::test::RealSampleTestName(info.param); }

INSTANTIATE_TEST_SUITE_P(samples, turned_path_real_test, ::testing::ValuesIn(jex::test::RealSampleJobs()), TestName);

}  // namespace
