#pragma once
// Print contexts and cartridge records for the query tests, built directly
// without a printer: catalogue entries come from the project's
// SupportDevices.xml, configurations from data/configs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/print_context.h"
#include "support/temp_dir.h"

namespace jex::test {

constexpr const char* kPlainId = "VID_6B2E&PID_0A11";
constexpr const char* kDuoId = "VID_6B2E&PID_0A14";
constexpr const char* kProfessionalId = "VID_6B2E&PID_0B31";
constexpr const char* kSuperId = "VID_6B2E&PID_0C41";

std::string ConfigPath(const std::string& name);  // data/configs/<name>
std::string ReadConfig(const std::string& name);

// Replaces a context slot's record by the one a cartridge reply makes.
void SetCartridge(std::unique_ptr<CartridgeInfo>* slot, const char* reply);

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A context for `portPath` with the catalogue entry of `vidpid` (none for an
  // empty id) and the configuration file `configPath`.
  PrintContext* MakeContext(const std::string& vidpid, const std::string& configPath,
                            const std::string& portPath = "/dev/ttyACM0");
  // Runs the merge into a buffer of `capacity` characters; the text written.
  int32_t Merge(PrintContext* context, uint32_t capacity = 65536);
  std::string OutputText() const;  // UTF-8 of the buffer up to its zero
  std::string LogText() const;     // the log file so far, as UTF-8
  // True when `utf8` reads as XML to its end.
  bool IsWellFormedXml(const std::string& utf8);

  TempDir dir;
  std::vector<char16_t> output;
  std::vector<PrintContext*> contexts;
};

}  // namespace jex::test
