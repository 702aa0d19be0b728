/*
 * Checks that a plain job gets a text header chosen by its device id, while a job for a device the
 * catalogue marks as encoding is kept without one. The header texts are first compared directly
 * for given values; the fixture then runs initHeader as a whole, from the job bytes through the
 * statistics to the text held by a GCode object. The pointer handed over with std::move shows
 * afterwards who owns the bytes. The catalogue is shared state, so it has to be loaded before
 * initHeader is called and is cleared after each fixture test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/diagnostic_log.h"
#include "base/result.h"
#include "device/supported_devices.h"
#include "gcode/gcode.h"
#include "gcode/job_header.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace jex;
using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::WriteTextFile;

// The one id that the catalogue below marks as encoding; the other ids used with initHeader here
// take the plain path.
constexpr char16_t kEncodingId[] = u"VID_6B2E&PID_0B21";

// A catalogue with one encoding model, so that IsEncodingDevice has an answer.
void LoadCatalogue(const TempDir& dir) {
  // Clearing first keeps entries of an earlier test out. The machine types given here do not reach
  // the plain headers: PID_0A11 is F1A in the catalogue but TamberM1 in its header.
  ClearSupportedDevicesForTesting();
  WriteTextFile(dir.File("SupportDevices.xml"), R"(<?xml version="1.0"?>
<SupportDevices>
  <Device><VIDPID>VID_6B2E&amp;PID_0A11</VIDPID><MachineType>F1A</MachineType><isEncoding>false</isEncoding></Device>
  <Device><VIDPID>VID_6B2E&amp;PID_0B21</VIDPID><MachineType>F3E</MachineType><isEncoding>true</isEncoding></Device>
</SupportDevices>)");
  LoadSupportedDevices(dir.File("SupportDevices.xml").c_str());
}

std::unique_ptr<char[]> JobBytes(const std::string& text) {
  // The copy includes the terminator. initHeader is given no length, so the zero byte is what
  // marks the end of the job.
  auto bytes = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
  return bytes;
}

TEST(job_header_test, texts_of_each_format_and_model) {
  struct Case {
    const char16_t* id;
    int32_t mask;
    int32_t layers;
    double filament;
    const char* expected;
  };
  // Three ids share TamberM1, one has TamberM2, and an id outside the table gets TamberM3 with the
  // extra extruder_filament line. In that second form the mask itself is the extruder number, 3
  // for both tools, except that 0 becomes 1. 0.125 lies exactly between two results and gives
  // 0.12. A negative layer count is written as it is.
  const Case cases[] = {
      {u"VID_6B2E&PID_0A11", 0, 42, 1234.5,
       "; filename = jex.3w\r\n; machine = TamberM1\n; total_layers = 42\r\n; total_filament = 1234.50\r\n"
       "; extruder = 1\r\n"},
      {u"VID_6B2E&PID_0A12", 1, 1, 0.0,
       "; filename = jex.3w\r\n; machine = TamberM1\n; total_layers = 1\r\n; total_filament = 0.00\r\n"
       "; extruder = 1\r\n"},
      {u"VID_6B2E&PID_0A13", 2, 7, 0.125,
       "; filename = jex.3w\r\n; machine = TamberM1\n; total_layers = 7\r\n; total_filament = 0.12\r\n"
       "; extruder = 1\r\n"},
      // Format 1 carries extruder 1 whatever tools the job selects.
      {u"VID_6B2E&PID_0A14", 3, 300, 98.765,
       "; filename = jex.3w\r\n; machine = TamberM2\n; total_layers = 300\r\n; total_filament = 98.77\r\n"
       "; extruder = 1\r\n"},
      {u"VID_6B2E&PID_0B21", 3, 12, 12.5,
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 12\r\n; total_filament = 12.50\r\n"
       "; extruder_filament = 12.50:0.0\r\n; extruder = 3\r\n"},
      {u"VID_6B2E&PID_0B21", 0, -2, 3.0,
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = -2\r\n; total_filament = 3.00\r\n"
       "; extruder_filament = 3.00:0.0\r\n; extruder = 1\r\n"},
      {u"VID_6B2E&PID_0B21", 2, 5, 1.0,
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 5\r\n; total_filament = 1.00\r\n"
       "; extruder_filament = 1.00:0.0\r\n; extruder = 2\r\n"},
      // The table compares exactly: another case is another device.
      {u"vid_6b2e&pid_0a11", 0, 9, 2.0,
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 9\r\n; total_filament = 2.00\r\n"
       "; extruder_filament = 2.00:0.0\r\n; extruder = 1\r\n"},
      {u"", 1, 1, 0.0,
       "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 1\r\n; total_filament = 0.00\r\n"
       "; extruder_filament = 0.00:0.0\r\n; extruder = 1\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainHeaderText(c.id, c.mask, c.layers, c.filament), c.expected);
  }
  // The third format is called directly, with the largest 32-bit layer count. 0.005 is stored as a
  // double slightly above that value, hence 0.01.
  EXPECT_EQ(formatHeaderText(HeaderFormat::Encrypted3, "FXX", 2147483647, 0.005, 1),
            "; filename = jex.3w\r\n; machine = FXX\n; total_layers = 2147483647\r\n; total_filament = 0.01\r\n"
            "; extruder = 1\r\n");
}

TEST(job_header_test, plain_header_is_cut_to_259_bytes) {
  const std::u16string id = u"VID_6B2E&PID_0B21";
  // 1e200 has 201 digits before the point, and this format writes the amount twice, so the full
  // text is well over 259 bytes. The cut falls in the middle of a number, without regard to lines.
  std::string full = formatHeaderText(HeaderFormat::Plain2, "TamberM3", 1, 1e200, 1);
  ASSERT_GT(full.size(), 259u);
  std::string cut = plainHeaderText(id, 0, 1, 1e200);
  EXPECT_EQ(cut.size(), 259u);
  EXPECT_EQ(cut, full.substr(0, 259));
}

class InitHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDiagnosticLogForTesting();
    LoadCatalogue(dir);
  }
  void TearDown() override {
    ResetDiagnosticLogForTesting();
    ClearSupportedDevicesForTesting();
  }
  TempDir dir;
  // Takes its path from dir, so it must be declared after it.
  jex::test::ScopedEnv debugOutput{"JEX_DEBUG_OUTPUT", dir.File("debug.txt")};
};

// T0 and T1 together give the mask 3. G92 sets E back to 0 before the E3 move, yet the expected
// amount stays 12.50, neither 3.00 nor 15.50.
const char kJob[] =
    ";(layer 1)\r\nT0\r\nG1 X10 Y5 E12.5\r\n;(layer 7)\r\nT1\r\nG92 E0\r\nG1 X1 E3\r\nG1 X2 Y2\r\n";

TEST_F(InitHeaderTest, plain_job_holds_header_and_job_and_releases_the_bytes) {
  GCode gcode;
  // Text already in the object must be replaced, not extended, as the comparison below shows.
  gcode.append("left over");
  std::unique_ptr<char[]> bytes = JobBytes(kJob);
  ASSERT_EQ(initHeader(gcode, std::move(bytes), u"VID_6B2E&PID_0A77"), jex::Result::Ok);
  // On the plain path the bytes are taken over, so the caller's pointer is empty afterwards.
  EXPECT_EQ(bytes, nullptr);
  const std::string header =
      "; filename = jex.3w\r\n; machine = TamberM3\r\n; total_layers = 7\r\n; total_filament = 12.50\r\n"
      "; extruder_filament = 12.50:0.0\r\n; extruder = 3\r\n";
  EXPECT_EQ(gcode.text(), header + kJob);
  EXPECT_EQ(gcode.readPos(), 0u);
  // One past the size lies beyond any position in the text, so no line counts as read yet. The
  // first getLine then answers 19, the length of the line without its CR LF.
  EXPECT_EQ(gcode.lastLineStart(), gcode.size() + 1);
  char line[260];
  ASSERT_EQ(gcode.getLine(line, sizeof line), 19u);
  EXPECT_STREQ(line, "; filename = jex.3w");
}

TEST_F(InitHeaderTest, model_table_job_and_the_debug_line) {
  debugEnabled = 1;
  GCode gcode;
  // The header says extruder 1 for this model although both tools are used; the debug line reports
  // the mask, 3.
  ASSERT_EQ(initHeader(gcode, JobBytes(kJob), u"VID_6B2E&PID_0A14"), jex::Result::Ok);
  EXPECT_EQ(gcode.text(), std::string("; filename = jex.3w\r\n; machine = TamberM2\n; total_layers = 7\r\n"
                                      "; total_filament = 12.50\r\n; extruder = 1\r\n") +
                              kJob);
#if !defined(_WIN32)  // the debug output goes to a file only on Linux
  EXPECT_EQ(ReadTextFile(dir.File("debug.txt")),
            "initHeader() Extruder: 3, Total Layers: 7, Total filament: 12.50\n");
#endif
}

TEST_F(InitHeaderTest, empty_job_gets_the_header_alone) {
  GCode gcode;
  // An empty job is a lone zero byte and not a null pointer: it succeeds, and its bytes are taken
  // over as well.
  std::unique_ptr<char[]> bytes = JobBytes("");
  ASSERT_EQ(initHeader(gcode, std::move(bytes), u"VID_6B2E&PID_0A11"), jex::Result::Ok);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(gcode.text(), "; filename = jex.3w\r\n; machine = TamberM1\n; total_layers = 1\r\n"
                          "; total_filament = 0.00\r\n; extruder = 1\r\n");
}

TEST_F(InitHeaderTest, encoding_device_keeps_job_text_alone_and_the_bytes) {
  GCode gcode;
  std::unique_ptr<char[]> bytes = JobBytes(kJob);
  const char* original = bytes.get();
  ASSERT_EQ(initHeader(gcode, std::move(bytes), kEncodingId), jex::Result::Ok);
  // std::move by itself moves nothing, and on this path initHeader leaves the pointer alone: the
  // caller still owns the same block of memory, not a copy. The text has no header, since
  // doEncoding puts its own in front.
  EXPECT_EQ(bytes.get(), original);
  EXPECT_EQ(gcode.text(), kJob);
  EXPECT_EQ(gcode.readPos(), 0u);
  EXPECT_EQ(gcode.lastLineStart(), gcode.size() + 1);
}

// A null pointer is refused with ErrArg, unlike the empty job above.
TEST_F(InitHeaderTest, missing_job_bytes_are_an_invalid_argument) {
  GCode gcode;
  std::unique_ptr<char[]> none;
  EXPECT_EQ(initHeader(gcode, std::move(none), u"VID_6B2E&PID_0A11"), jex::Result::ErrArg);
}

}  // namespace
