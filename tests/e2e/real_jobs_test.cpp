// Jobs that real slicers wrote (data/jobs/real/), printed through the exports
// on the virtual printer of a plain and of an encrypting model, after the
// capabilities query as a host makes it: the header that arrives carries the
// slicer's own figures, every move from the line GetJobParameters names on
// arrives turned half a turn about the bed's centre (positions, relative
// distances and arc centres), and every line before it as it was.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <jexserial/jexserial.h>

#include "api/hresult.h"
#include "support/opened_printer.h"
#include "support/printer_rig.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex {
namespace {

using test::OpenedPrinter;
using test::PrinterRig;
using test::W;

// The capabilities query as a host makes it: size first, then the text.
void AskCapabilities(void** context) {
  const std::u16string key = u"\\Printer.3DPrint:GetDeviceCapabilities";
  uint32_t capacity = 0;
  ASSERT_EQ(Query(W(key), W(u""), nullptr, &capacity, context), S_OK);
  std::u16string output(capacity + 1, u'\0');
  ASSERT_EQ(Query(W(key), W(u""), W(output), &capacity, context), S_OK);
}

std::vector<std::string_view> Words(std::string_view code) {
  std::vector<std::string_view> words;
  size_t p = 0;
  while (p < code.size()) {
    while (p < code.size() && code[p] == ' ') ++p;
    const size_t start = p;
    while (p < code.size() && code[p] != ' ') ++p;
    if (p > start) words.push_back(code.substr(start, p - start));
  }
  return words;
}

// A G0 to G3 line with an X or Y word.
bool IsMove(const std::vector<std::string_view>& words) {
  if (words.empty() || (words[0] != "G0" && words[0] != "G1" && words[0] != "G2" && words[0] != "G3")) return false;
  for (std::string_view word : words)
    if (word[0] == 'X' || word[0] == 'Y') return true;
  return false;
}

std::string_view Code(std::string_view line) { return line.substr(0, line.find(';')); }

// How the printer reads a move's words: X and Y are positions, or distances
// after G91 (until G90); on an arc (G2, G3) I and J are the centre's offset.
// The mode is followed from line 1, as the printer runs every line.
struct Positioning {
  bool relative = false;
  void follow(std::string_view line) {
    const auto words = Words(Code(line));
    if (words.empty()) return;
    if (words[0] == "G90") relative = false;
    if (words[0] == "G91") relative = true;
  }
};

// Checks `sent` against the sample's `line`: before skipLine the same; from it
// on, a move's X and Y turned (positions about the bed, distances about 0), and
// G92's as positions, an arc's I and J negated, its other words and its
// comment unchanged, and every other line unchanged (machine limits such as
// M201 X9000 and homing such as G28 X0 included). A half turn maps a position
// p to width - p, and a distance or an offset d to -d.
void CheckLine(std::string_view line, std::string_view sent, size_t number, int32_t skipLine, int32_t width,
               bool relative) {
  const auto before = Words(Code(line));
  const bool arc = !before.empty() && (before[0] == "G2" || before[0] == "G3");
  const bool setsPosition = !before.empty() && before[0] == "G92";
  if (static_cast<int64_t>(number) < skipLine || (!IsMove(before) && !arc && !setsPosition)) {
    EXPECT_EQ(sent, line) << "line " << number;
    return;
  }
  if (setsPosition) relative = false;
  if (const size_t comment = line.find(';'); comment != std::string_view::npos) {
    const size_t sentComment = sent.find(';');
    ASSERT_NE(sentComment, std::string_view::npos) << "line " << number << ": " << line << " -> " << sent;
    EXPECT_EQ(sent.substr(sentComment), line.substr(comment)) << "line " << number;
  }
  const auto after = Words(Code(sent));
  ASSERT_EQ(after.size(), before.size()) << "line " << number << ": " << line << " -> " << sent;
  for (size_t i = 0; i < before.size(); ++i) {
    const char letter = before[i][0];
    const bool position = letter == 'X' || letter == 'Y';
    const bool offset = arc && (letter == 'I' || letter == 'J');
    if (!position && !offset) {
      EXPECT_EQ(after[i], before[i]) << "line " << number;
      continue;
    }
    ASSERT_EQ(after[i][0], letter) << "line " << number;
    const double original = std::strtod(std::string(before[i].substr(1)).c_str(), nullptr);
    const double turned = std::strtod(std::string(after[i].substr(1)).c_str(), nullptr);
    const double want = position && !relative ? width - original : -original;
    EXPECT_NEAR(turned, want, 1e-3) << "line " << number << ": " << line << " -> " << sent;
  }
}

struct RealJobCase {
  std::string sample;
  const char* kind;
  bool encrypted;
};

void PrintTo(const RealJobCase& c, std::ostream* os) { *os << c.sample << " on " << c.kind; }

class RealJobs : public ::testing::TestWithParam<RealJobCase> {};

TEST_P(RealJobs, ArriveWithTheSlicersFiguresAndTurnedFromSkipLineOn) {
  const RealJobCase& c = GetParam();
  PrinterRig rig(c.kind);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();

  // Before any capabilities query the library knows only the catalogue.
  int32_t skipLine = 0, width = 0;
  ASSERT_EQ(GetJobParameters(&printer.context, &skipLine, &width), S_OK);
  EXPECT_EQ(skipLine, 30);
  AskCapabilities(&printer.context);
  ASSERT_EQ(GetJobParameters(&printer.context, &skipLine, &width), S_OK);
  ASSERT_GT(width, 0);

  const std::string original = test::ReadTextFile(test::RealSampleJobPath(c.sample));
  std::u16string jobPath = rig.WriteJob("job.gcode", original);
  ASSERT_EQ(PrintFile(W(jobPath), W(u"doc"), W(u"ticket"), 1, nullptr, &printer.context), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  const jex::sim::UploadReport upload = rig.sim().lastUpload();
  EXPECT_TRUE(upload.ok()) << rig.sim().summaryJson();
  EXPECT_EQ(upload.job.format, c.encrypted ? jex::sim::JobFormat::Encrypted : jex::sim::JobFormat::Plain);

  // The library says what it did in its log too.
  const std::string said = "PrintFile() skipLine: " + std::to_string(skipLine) +
                           ",  printBedWidth: " + std::to_string(width) + "\n";
  EXPECT_NE(rig.Log().find(said), std::string::npos) << said;

  const test::SlicerFigures slicer = test::ReadSlicerFigures(original);
  ASSERT_TRUE(slicer.filamentMm && slicer.layers);
  EXPECT_LE(std::abs(upload.job.totalLayers - *slicer.layers), 0.01 * *slicer.layers)
      << upload.job.totalLayers << " layers in the header, the slicer's " << *slicer.layers;
  const double filament = std::strtod(upload.job.totalFilament.c_str(), nullptr);
  EXPECT_LE(std::fabs(filament - *slicer.filamentMm), 0.01 * *slicer.filamentMm)
      << filament << " mm in the header, the slicer's " << *slicer.filamentMm;

  std::string_view body(upload.job.text);
  body.remove_prefix(upload.job.headerBytes);
  if (c.encrypted) body.remove_suffix(upload.job.trailingLf);  // the container's LF padding
  const auto sent = jex::test::JobLines(body);
  const auto lines = jex::test::JobLines(original);
  ASSERT_EQ(sent.size(), lines.size()) << "lines were added or removed";
  Positioning positioning;
  for (size_t i = 0; i < lines.size(); ++i) {
    CheckLine(lines[i], sent[i], i + 1, skipLine, width, positioning.relative);
    positioning.follow(lines[i]);
  }
}

std::vector<RealJobCase> Cases() {
  std::vector<RealJobCase> cases;
  for (const std::string& sample : test::RealSampleJobs()) {
    cases.push_back({sample, "plain", false});
    cases.push_back({sample, "encoding", true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Samples, RealJobs, ::testing::ValuesIn(Cases()), [](const auto& param) {
  return test::RealSampleTestName(param.param.sample) + "_" + param.param.kind;  // kinds are letters only
});

}  // namespace
}  // namespace jex
#endif
