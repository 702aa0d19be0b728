/*
 * Gives each query test a known starting state and turns its results into UTF-8 text for
 * comparison. SetUp loads the device catalogue and opens a log file in dir; MakeContext then looks
 * up devices in that catalogue, and Merge fills output, which OutputText reads back.
 */
#include "query_fixture.h"

#include "base/diagnostic_log.h"
#include "device/supported_devices.h"
#include "platform/xml_reader.h"
#include "query/capability_merge.h"
#include "query/cartridge_reply.h"
#include "state/merged_config_cache.h"
#include "support/wide.h"

namespace jex::test {

std::string ConfigPath(const std::string& name) { return std::string(JEX_SOURCE_DIR) + "/data/configs/" + name; }

std::string ReadConfig(const std::string& name) { return ReadTextFile(ConfigPath(name)); }

void SetCartridge(std::unique_ptr<CartridgeInfo>* slot, const char* reply) { ParseCartridgeReply(reply, slot); }

void QueryTest::SetUp() {
  ClearSupportedDevicesForTesting();
  LoadSupportedDevices(JEX_SOURCE_DIR "/data/MS3DPrint/SupportDevices.xml");
  ClearMergedConfigsForTesting();
  ResetDiagnosticLogForTesting();
  std::u16string log = U16(dir.File("driver.log"));
  // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
  ASSERT_TRUE(OpenLogFile(log.c_str()));
}

// Contexts are released first because their device pointers come from the catalogue, which is
// cleared last.
void QueryTest::TearDown() {
  for (PrintContext* context : contexts) ReleasePrintContext(context);
  ClearMergedConfigsForTesting();
  ResetDiagnosticLogForTesting();
  ClearSupportedDevicesForTesting();
}

PrintContext* QueryTest::MakeContext(const std::string& vidpid, const std::string& configPath,
                                     const std::string& portPath) {
  PrintContext* context = CreatePrintContext(u"Printer", u"USB001");
  contexts.push_back(context);
  context->portPath.assign(U16(portPath));
  context->configPath.assign(U16(configPath));
  // The loop does not stop at a match, so the last entry with this id wins.
  for (const SupportedDevice* device : SupportedDevices())
    if (!vidpid.empty() && device->VIDPID && *device->VIDPID == U16(vidpid)) context->device = device;
  if (!vidpid.empty()) {
    EXPECT_NE(context->device, nullptr) << vidpid;
  }
  return context;
}

int32_t QueryTest::Merge(PrintContext* context, uint32_t capacity) {
  // The 16 extra characters lie beyond the capacity passed to the merge and hold '~', so a write
  // just past the limit can be seen there.
  output.assign(capacity + 16, u'~');
  return ReadAndMergeConfig(context, output.data(), capacity);
}

std::string QueryTest::OutputText() const {
  size_t length = 0;
  while (length < output.size() && output[length] != 0) ++length;
  return U8(std::u16string_view(output.data(), length));
}

std::string QueryTest::LogText() const { return Utf16LeToUtf8(ReadTextFile(dir.File("driver.log"))); }

// The reader opens a path, so the text is written to a file first. Nodes are skipped until the end
// gives true or an error gives false.
bool QueryTest::IsWellFormedXml(const std::string& utf8) {
  const std::string path = dir.File("merged.xml");
  WriteTextFile(path, utf8);
  std::u16string wide = U16(path);
  auto reader = platform::XmlReader::Open(wide.c_str());
  if (!reader) return false;
  for (;;) {
    switch (reader->Read()) {
      case platform::XmlRead::Node: continue;
      case platform::XmlRead::End: return true;
      case platform::XmlRead::Error: return false;
    }
  }
}

}  // namespace jex::test
