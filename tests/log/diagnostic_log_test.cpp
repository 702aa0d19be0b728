#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "base/diagnostic_log.h"
#include "state/log_settings.h"
#include "state/print_context.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::ReadTextFile;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::Utf16LeToUtf8;
using jex::test::WriteTextFile;

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDiagnosticLogForTesting(); }
  void TearDown() override { ResetDiagnosticLogForTesting(); }
  TempDir dir;
  jex::test::ScopedEnv debugOutput{"JEX_DEBUG_OUTPUT", dir.File("debug.txt")};
};

TEST_F(DiagnosticLogTest, nothing_is_written_with_both_outputs_off) {
  WriteLog("PrintFile() Job sent to the printer\n");
  DebugPrint("InitializePrint enable debug\n");
  EXPECT_FALSE(IsLogOutputOn());
  EXPECT_FALSE(jex::test::FileExists(dir.File("debug.txt")));
}

#ifndef _WIN32
// JEX_DEBUG_OUTPUT catches the debugger output on Linux only.
TEST_F(DiagnosticLogTest, with_debugging_on_the_log_lines_reach_the_debug_output_without_a_log_file) {
  debugEnabled = 1;
  EXPECT_TRUE(IsLogOutputOn());
  WriteLog("PrintFile() Job sent to the printer\n");
  DebugPrint("InitializePrint enable debug\n");
  EXPECT_EQ(ReadTextFile(dir.File("debug.txt")),
            "[JEXSerialDriver] PrintFile() Job sent to the printer\nInitializePrint enable debug\n");
  EXPECT_FALSE(IsLogFileOpen());
}

TEST_F(DiagnosticLogTest, long_messages_are_cut_as_a_buffer_of_the_message_capacity_cuts_them) {
  // The line is built in a small buffer that grows for a long message; each
  // output keeps at most kMessageCapacity - 1 characters, prefix included.
  std::u16string path = U16(dir.File("driver.log"));
  struct Case {
    size_t length;
  } cases[] = {{10}, {300}, {5000}, {kMessageCapacity - 14}, {kMessageCapacity + 100}};
  for (const Case& c : cases) {
    std::remove(dir.File("debug.txt").c_str());
    ResetDiagnosticLogForTesting();
    debugEnabled = 1;
    std::remove(dir.File("driver.log").c_str());
    ASSERT_TRUE(OpenLogFile(path.c_str()));
    WriteLog("%s", std::u16string(c.length, u'x'));
    const size_t message = std::min(c.length, kMessageCapacity - 1);
    std::string entry = Utf16LeToUtf8(ReadTextFile(dir.File("driver.log")).substr(2));
    EXPECT_EQ(entry.size(), std::min<size_t>(13 + message, kMessageCapacity - 1)) << c.length;
    EXPECT_EQ(entry.find_first_not_of('x', 13), std::string::npos) << c.length;
    std::string debug = ReadTextFile(dir.File("debug.txt"));
    // The debug output file ends each line with a line feed of its own.
    EXPECT_EQ(debug.size(), std::min<size_t>(18 + message, kMessageCapacity - 1) + 1) << c.length;
    EXPECT_EQ(debug.rfind("[JEXSerialDriver] xxx", 0), 0u) << c.length;
  }
}
#endif

TEST_F(DiagnosticLogTest, log_file_starts_with_bom_and_holds_timed_entries) {
  std::u16string path = U16(dir.File("driver.log"));
  ASSERT_TRUE(OpenLogFile(path.c_str()));
  WriteLog("InitializePrint(%s, %s, %d)\n", u"Printer", u"USB001", 3);
  WriteLog("no line end, ");
  WriteLog("%S\n", "next");
  std::string raw = ReadTextFile(dir.File("driver.log"));
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0xFE);
  std::string text = Utf16LeToUtf8(raw);
  std::regex entries(
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d InitializePrint\\(Printer, USB001, 3\\)\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d no line end, \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d next\n");
  EXPECT_TRUE(std::regex_match(text, entries)) << text;
#ifndef _WIN32
  // The debugger sees each message with the driver's prefix and no time
  // (JEX_DEBUG_OUTPUT catches it on Linux only).
  std::string debug = ReadTextFile(dir.File("debug.txt"));
  EXPECT_NE(debug.find("[JEXSerialDriver] InitializePrint(Printer, USB001, 3)\n"), std::string::npos) << debug;
#endif
}

TEST_F(DiagnosticLogTest, a_second_request_keeps_a_small_open_file) {
  std::u16string first = U16(dir.File("first.log"));
  std::u16string second = U16(dir.File("second.log"));
  ASSERT_TRUE(OpenLogFile(first.c_str()));
  WriteLog("one\n");
  EXPECT_FALSE(OpenLogFile(second.c_str()));
  EXPECT_FALSE(OpenLogFile(first.c_str()));
  WriteLog("two\n");
  EXPECT_FALSE(jex::test::FileExists(dir.File("second.log")));
  std::string text = Utf16LeToUtf8(ReadTextFile(dir.File("first.log")));
  EXPECT_NE(text.find("one\n"), std::string::npos);
  EXPECT_NE(text.find("two\n"), std::string::npos);
}

// Grows the open log to exactly `bytes` bytes through entries of the log itself.
void GrowLogTo(int64_t bytes) {
  // Each entry is 13 characters of time and blank plus the message, 2 bytes each.
  std::u16string message(1000, u'x');
  int64_t size = 2;  // the byte-order mark
  while (size + 2 * (13 + 1000) <= bytes) {
    WriteLog("%s", message);
    size += 2 * (13 + 1000);
  }
  int64_t rest = (bytes - size) / 2 - 13;
  ASSERT_GE(rest, 0);
  WriteLog("%s", std::u16string(static_cast<size_t>(rest), u'y'));
}

TEST_F(DiagnosticLogTest, rotates_at_exactly_ten_mebibytes) {
  struct Case {
    int64_t size;
    bool rotated;
  } cases[] = {{kLogRotateBytes - 2, false}, {kLogRotateBytes, true}};
  for (const Case& c : cases) {
    ResetDiagnosticLogForTesting();
    std::u16string path = U16(dir.File("big.log"));
    std::remove(dir.File("big.log.bak").c_str());
    ASSERT_TRUE(OpenLogFile(path.c_str()));
    GrowLogTo(c.size);
    ASSERT_EQ(static_cast<int64_t>(ReadTextFile(dir.File("big.log")).size()), c.size);
    EXPECT_EQ(OpenLogFile(path.c_str()), c.rotated) << c.size;
    EXPECT_EQ(jex::test::FileExists(dir.File("big.log.bak")), c.rotated) << c.size;
    if (c.rotated) {
      EXPECT_EQ(static_cast<int64_t>(ReadTextFile(dir.File("big.log.bak")).size()), c.size);
      EXPECT_EQ(ReadTextFile(dir.File("big.log")).size(), 2u);  // a new file: only the mark
    }
  }
}

#ifndef _WIN32
// JEX_DEBUG_OUTPUT catches the debugger output on Linux only.
TEST_F(DiagnosticLogTest, failures_to_create_are_reported_on_the_debug_output) {
  struct Case {
    std::string path;
  } cases[] = {{dir.File("missing-dir/driver.log")}, {""}, {dir.path() + "/" + std::string(300, 'a')}};
  for (const Case& c : cases) {
    std::u16string path = U16(c.path);
    EXPECT_FALSE(OpenLogFile(path.c_str())) << c.path;
    EXPECT_FALSE(IsLogFileOpen());
  }
  std::string debug = ReadTextFile(dir.File("debug.txt"));
  EXPECT_NE(debug.find("[JEXSerialDriver] Failed to create the log file '" + dir.File("missing-dir/driver.log") +
                       "': 0x00000003"),  // the directory is missing
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("[JEXSerialDriver] Failed to create the log file '': 0x00000003"), std::string::npos) << debug;
  EXPECT_NE(debug.find("0x000000CE"), std::string::npos) << debug;  // the path longer than 255
}
#endif

#ifndef _WIN32
// Windows does not remove a directory that holds an open file.
TEST_F(DiagnosticLogTest, log_stops_writing_when_its_directory_vanishes) {
  std::string sub = dir.File("sub");
  WriteTextFile(sub + "/placeholder", "");
  std::u16string path = U16(sub + "/driver.log");
  ASSERT_TRUE(OpenLogFile(path.c_str()));
  std::filesystem::remove_all(sub);
  WriteLog("after removal %d\n", 1);  // must not crash or hang
  EXPECT_TRUE(IsLogFileOpen());
}
#endif

struct SettingsCase {
  const char* name;
  const char* xml;
  std::optional<std::string> want;
  bool verbose = false;
};

TEST_F(DiagnosticLogTest, log_settings_follow_the_document_order_rules) {
  const SettingsCase cases[] = {
      {"debug then log", "<c><psk3dx:debug>1</psk3dx:debug><psk3dx:log>/tmp/a.log</psk3dx:log></c>", "/tmp/a.log"},
      {"names in any case", "<c><PSK3DX:Debug>1</PSK3DX:Debug><Psk3dx:LOG>/tmp/a.log</Psk3dx:LOG></c>", "/tmp/a.log"},
      {"element between", "<c><psk3dx:debug>1</psk3dx:debug><x/><psk3dx:log>/tmp/a.log</psk3dx:log></c>", ""},
      {"two logs", "<c><psk3dx:debug>1</psk3dx:debug><psk3dx:log>a</psk3dx:log><psk3dx:log>b</psk3dx:log></c>",
       "a\nb\n"},
      {"log before debug", "<c><psk3dx:log>a</psk3dx:log><psk3dx:debug>1</psk3dx:debug></c>", ""},
      {"neither", "<c><comport>COM3</comport></c>", ""},
      {"cut off after the log", nullptr, "a"},
      {"not xml", "\x01\x02 binary", std::nullopt},
      {"empty file", "", std::nullopt},
      // An empty element has no text: the blanks after it are the parent's.
      {"empty log element", "<c><psk3dx:debug>1</psk3dx:debug><psk3dx:log/>\n    <x/></c>", ""},
      {"empty debug element", "<c><psk3dx:debug/><psk3dx:log>/tmp/a.log</psk3dx:log></c>", "/tmp/a.log"},
      {"verbose", "<c><psk3dx:debug>verbose</psk3dx:debug><psk3dx:log>a</psk3dx:log></c>", "a", true},
      {"verbose in any case", "<c><psk3dx:debug>\n  VerBose \n</psk3dx:debug></c>", "", true},
      {"not quite verbose", "<c><psk3dx:debug>verbosely</psk3dx:debug><psk3dx:log>a</psk3dx:log></c>", "a"},
  };
  for (const auto& c : cases) {
    std::string xml = c.xml ? std::string(c.xml) : std::string();
    if (!c.xml) {
      // A reading error well after the log element: what came before it counts.
      xml = "<c><psk3dx:debug>1</psk3dx:debug><psk3dx:log>a</psk3dx:log>";
      for (int i = 0; i < 20000; ++i) xml += "<p>x</p>";
      xml += "<d";
    }
    WriteTextFile(dir.File("config.xml"), xml);
    PrintContext context;
    context.configPath.assign(U16(dir.File("config.xml")));
    std::optional<LogSettings> got = ReadLogSettings(context);
    if (!c.want) {
      // A file that is not XML at all yields nothing, or an empty text when the
      // reader only finds out part-way; either way no log path.
      EXPECT_TRUE(!got || got->logPath.empty()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(jex::test::U8(got->logPath), *c.want) << c.name;
      EXPECT_EQ(got->verbose, c.verbose) << c.name;
    }
  }
  PrintContext missing;
  missing.configPath.assign(U16(dir.File("none.xml")));
  EXPECT_FALSE(ReadLogSettings(missing).has_value());
}

TEST_F(DiagnosticLogTest, a_huge_configuration_is_read_through) {
  std::string xml = "<c><psk3dx:debug>1</psk3dx:debug><psk3dx:log>big</psk3dx:log>";
  std::string filler = "<psk3dx:command>G1 X10 Y10 E0.5 F1200 ; filler text to make the file large</psk3dx:command>\n";
  xml.reserve(50u << 20);
  while (xml.size() < (50u << 20)) xml += filler;
  xml += "</c>";
  WriteTextFile(dir.File("big.xml"), xml);
  PrintContext context;
  context.configPath.assign(U16(dir.File("big.xml")));
  std::optional<LogSettings> got = ReadLogSettings(context);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->logPath, u"big");
}

#ifndef _WIN32
// The device tree as files (JEX_DEVICE_TREE) is Linux only; tests/windows reads the registry.
TEST_F(DiagnosticLogTest, registry_switch_needs_a_text_value_that_fits) {
  jex::test::ScopedEnv tree("JEX_DEVICE_TREE", dir.File("tree"));
  std::string key = dir.File("tree/SYSTEM/CurrentControlSet/Control/Print");
  EXPECT_FALSE(IsRegistryDebugSwitchOn());
  WriteTextFile(key + "/other", "1");
  EXPECT_FALSE(IsRegistryDebugSwitchOn());
  WriteTextFile(key + "/jex3ddebuglog", "anything\n");
  EXPECT_TRUE(IsRegistryDebugSwitchOn());
  WriteTextFile(key + "/jex3ddebuglog", std::string(130, 'a'));  // 262 bytes with the zero: too long
  EXPECT_FALSE(IsRegistryDebugSwitchOn());
  WriteTextFile(key + "/jex3ddebuglog", std::string(129, 'a'));  // exactly 260 bytes
  EXPECT_TRUE(IsRegistryDebugSwitchOn());
}
#endif

}  // namespace
