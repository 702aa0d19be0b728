// The selection of the SerialApi for this test executable while the core is
// built without a serial backend. The definitions are weak: once the backend is
// linked in, its own Serial(), SetSerialApiForTesting() and NativeSerial() are
// used instead. These tests only ever run on an installed ScriptedSerial.
#include <cstdio>
#include <cstdlib>

#include "platform/serial.h"

namespace jex::platform {

namespace {
SerialApi* installedApi = nullptr;
}

__attribute__((weak)) SerialApi& NativeSerial() {
  std::fputs("no serial backend in this build\n", stderr);
  std::abort();
}

__attribute__((weak)) SerialApi& Serial() { return installedApi ? *installedApi : NativeSerial(); }

__attribute__((weak)) void SetSerialApiForTesting(SerialApi* api) { installedApi = api; }

}  // namespace jex::platform
