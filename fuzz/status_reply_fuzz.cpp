// Status replies from the firmware: any bytes must give a defined answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/status_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (bool lastErrorE0 : {false, true}) {
    jex::StatusInterpretation out;
    jex::getResponseMessage(reply, lastErrorE0, &out);
    if (out.hasMessage && out.message.empty()) __builtin_trap();
  }
  return 0;
}
