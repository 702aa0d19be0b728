// The communication values (comport, baudrate) read from an arbitrary printer
// configuration file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/port_discovery.h"
#include "fuzz_support.h"
#include "state/print_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = jex::fuzz::ScratchPath("printer.xml");
  JEX_FUZZ_CHECK(jex::fuzz::WriteWhole(path, std::string_view(reinterpret_cast<const char*>(data), size)));
  jex::PrintContext context;
  context.configPath.assign(jex::fuzz::Wide(path));
  context.portPath.assign(u"/dev/ttyACM7");
  const int32_t read = jex::ReadCommunicationValuesFromConfig(&context);
  JEX_FUZZ_CHECK(read == 0 || read == 1);
  if (read == 0) {
    // A file that is not read changes nothing.
    JEX_FUZZ_CHECK(context.baudRate == 115200);
    JEX_FUZZ_CHECK(std::u16string_view(context.portPath.c_str()) == u"/dev/ttyACM7");
  }
  return 0;
}
