// The log switches read from an arbitrary printer configuration file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/diagnostic_log.h"
#include "platform/system.h"
#include "state/log_settings.h"
#include "state/print_context.h"

// Writes each input to a file named after the process id, so parallel runs stay apart, and has
// ReadLogSettings parse it through a fresh context; the result is dropped, so only a crash or
// sanitizer report fails a run.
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
