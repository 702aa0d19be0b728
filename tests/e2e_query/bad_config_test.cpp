// Configuration files that cannot serve as a capability template, swapped in
// after the printer was opened, end to end through the capabilities query.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <string>

#include "api/hresult.h"
#include "query_session.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex {
namespace {

using namespace test;

std::string WithCommentBeforeTheEnd(const std::string& config, const std::string& comment) {
  std::string text = config;
  const std::string end = "</psf:PrintCapabilities>";
  text.insert(text.rfind(end), "<!--" + comment + "-->\n");
  return text;
}

TEST(BadConfiguration, NotUtf8BinaryEmptyAndTooLong) {
  PrinterRig rig("plain");
  OpenedPrinter printer(rig);
  ASSERT_EQ(printer.result, S_OK) << rig.Log();
  const std::string sample = ReadTextFile(rig.configPath());

  const Answer good = Ask(&printer.context, kCapabilitiesKey);
  ASSERT_EQ(good.result, S_OK);
  ASSERT_NE(U8(good.text).find("Primary Extruder: JEX PLA"), std::string::npos);

  // Bytes that are no UTF-8 after the communication settings: the settings are
  // read, the merge fails, and the cache keeps the earlier text.
  WriteTextFile(rig.configPath(), WithCommentBeforeTheEnd(sample, "caf\xE9 \xFF\xFE"));
  Answer answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, E_ACCESSDENIED);
  std::string log = rig.Log();
  EXPECT_NE(log.find("ReadAndMergeConfig() Merge config file "), std::string::npos) << log;
  EXPECT_NE(log.find("PDC config merge result: failed\n"), std::string::npos);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 2u);

  // A binary file is no configuration: the printer is not asked and the
  // last merged text is the answer.
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) % 256);
  WriteTextFile(rig.configPath(), binary);
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, good.text);
  EXPECT_NE(rig.Log().find("AsyncQueryPrintInfoCommand() GetCOMPort failed!"), std::string::npos);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 2u);

  // So is an empty file.
  WriteTextFile(rig.configPath(), "");
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.text, good.text);
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 2u);

  // A file longer than the answer: its first 65535 bytes are merged and
  // answered.
  const std::string longConfig = WithCommentBeforeTheEnd(sample, std::string(70000, 'c'));
  WriteTextFile(rig.configPath(), longConfig);
  answer = Ask(&printer.context, kCapabilitiesKey);
  EXPECT_EQ(answer.result, S_OK);
  ASSERT_EQ(answer.text.size(), 65535u);
  const std::string merged = U8(answer.text);
  EXPECT_NE(merged.find("Primary Extruder: JEX PLA"), std::string::npos);
  EXPECT_EQ(merged.find("</psf:PrintCapabilities>"), std::string::npos);
  EXPECT_EQ(merged.back(), 'c');
  EXPECT_EQ(rig.sim().counters().cartridgeQueries, 3u);

  // The job takes its settings from that cut text.
  std::u16string jobPath = rig.WriteJob("job.gcode", SampleJob(2));
  ASSERT_EQ(PrintFile(W(jobPath), W(u""), W(u""), 1, nullptr, &printer.context), S_OK);
  EXPECT_TRUE(rig.sim().waitForUploadsEnded(1));
  EXPECT_TRUE(rig.sim().lastUpload().ok()) << rig.sim().summaryJson();
  log = rig.Log();
  EXPECT_EQ(log.find("PrintFile() cannot get print configure.\n"), std::string::npos);
  EXPECT_NE(log.find("PrintFile() skipLine: 6,  printBedWidth: 140\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace jex
#endif
