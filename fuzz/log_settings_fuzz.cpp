// The log switches read from an arbitrary printer configuration file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "plugin/diagnostic_log.h"
#include "plugin/print_context.h"
#include "platform/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/jex-config-fuzz-" + std::to_string(getpid()) + ".xml";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  jex::PrintContext context;
  context.configPath.assign(jex::platform::NarrowToWideLenient(path.data(), path.size()));
  (void)jex::ReadLogSettings(context);
  return 0;
}
