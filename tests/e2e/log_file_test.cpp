// The diagnostic log as a printer's configuration asks for it, end to end
// through InitializePrint and PrintFile: what the log file may be, the debug
// output without a log file, and the packet dumps of the verbose level.
#if defined(JEX_HAVE_SIM)
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <jexserial/jexserial.h>
#include "api/hresult.h"
#include "base/diagnostic_log.h"
#include "support/opened_printer.h"
#include "support/printer_rig.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex {
namespace {

using test::OpenedPrinter;
using test::PrinterRig;
using test::W;

// PrintFile of the sample job of `layers` layers on the opened printer.
int32_t PrintSample(OpenedPrinter& printer, PrinterRig& rig, int layers) {
  std::u16string path = rig.WriteJob("job.gcode", test::SampleJob(layers));
  return PrintFile(W(path), W(u""), W(u""), 1, nullptr, &printer.context);
}

std::string LogElement(const PrinterRig& rig) { return "<psk3dx:log>" + rig.logPath() + "</psk3dx:log>"; }

TEST(LogFile, ALogPathThatIsASymbolicLinkIsNotFollowed) {
  PrinterRig rig("plain");
  const std::string target = rig.dir().File("precious.txt");
  test::WriteTextFile(target, "keep me\n");
  std::filesystem::create_symlink(target, rig.logPath());
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK);
  EXPECT_FALSE(IsLogFileOpen());
  ASSERT_EQ(PrintSample(printer, rig, 3), S_OK);
  EXPECT_EQ(test::ReadTextFile(target), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink(rig.logPath()));
}

TEST(LogFile, AFifoAsTheLogPathDoesNotHangThePrinter) {
  PrinterRig rig("plain");
  ASSERT_EQ(mkfifo(rig.logPath().c_str(), 0600), 0);
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK);
  // Written into, a FIFO nobody reads would stop the upload once its buffer is
  // full; it is refused instead, and the job goes through.
  ASSERT_FALSE(IsLogFileOpen());
  ASSERT_EQ(PrintSample(printer, rig, 300), S_OK);
  ASSERT_TRUE(rig.sim().waitForUploadsEnded(1));
  EXPECT_TRUE(rig.sim().lastUpload().ok()) << rig.sim().summaryJson();
}

TEST(LogFile, AnEmptyLogElementOpensNoLog) {
  PrinterRig rig("plain");
  rig.RewriteConfig(LogElement(rig), "<psk3dx:log/>\n    ");
  // The blanks after the element would name a file in the working directory.
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string work = rig.dir().File("work");
  std::filesystem::create_directory(work);
  std::filesystem::current_path(work);
  {
    OpenedPrinter printer(rig);
    EXPECT_EQ(printer.result, S_OK);
    EXPECT_FALSE(IsLogFileOpen());
  }
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(LogFile, TheDebugOutputHasTheLogLinesWithoutALogFile) {
  PrinterRig rig("plain");
  rig.RewriteConfig(LogElement(rig), "");
  test::ScopedEnv debugOutput("JEX_DEBUG_OUTPUT", rig.dir().File("debug.txt"));
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK);
  EXPECT_FALSE(IsLogFileOpen());
  const std::string debug = test::ReadTextFile(rig.dir().File("debug.txt"));
  EXPECT_NE(debug.find("InitializePrint enable debug\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("[JEXSerialDriver] InitializePrint() Port(USB001, JEX Test Printer)\n"), std::string::npos)
      << debug;
  EXPECT_NE(debug.find("[JEXSerialDriver] InitializePrint() OK\n"), std::string::npos) << debug;
}

TEST(LogFile, PacketDumpsOnlyAtTheVerboseLevel) {
  struct Case {
    const char* debug;
    bool dumps;
  } cases[] = {{"1", false}, {"verbose", true}, {"VERBOSE", true}};
  for (const Case& c : cases) {
    PrinterRig rig("plain");
    rig.RewriteConfig("<psk3dx:debug>1</psk3dx:debug>", std::string("<psk3dx:debug>") + c.debug + "</psk3dx:debug>");
    OpenedPrinter printer(rig);
    ASSERT_EQ(printer.result, S_OK);
    ASSERT_EQ(PrintSample(printer, rig, 20), S_OK);
    const std::string log = rig.Log();
    EXPECT_NE(log.find("PrintFile() Send JEX Buffer: nIndex: "), std::string::npos) << c.debug;
    EXPECT_NE(log.find("PrintFile() Job sent to the printer\n"), std::string::npos) << c.debug;
    EXPECT_EQ(log.find("PrintFile() Buffer: ") != std::string::npos, c.dumps) << c.debug;
  }
}

}  // namespace
}  // namespace jex
#endif
