// The shared library as a host sees it: loaded with dlopen, exports looked up
// by name, the catalogue read at load from the host directory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <jexserial/jexserial.h>

#include <cstdint>
#include <string>

#include "support/scoped_env.h"

namespace {

using InitializePrintFn = decltype(&::InitializePrint);
using CleanupFn = decltype(&::Cleanup);

TEST(shared_library_test, exports_resolve_and_answer_through_dlopen) {
  jex::test::ScopedEnv host("JEX_HOST_DIR", JEX_SOURCE_DIR "/data");
  void* library = dlopen(JEX_BINARY_DIR "/lib/libjexserial.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"InitializePrint", "PrintFile", "Query", "Cleanup", "GetUploadProgress", "GetJobParameters"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // Nothing but the exports is visible.
  EXPECT_EQ(dlsym(library, "_ZN3jex13LibraryAttachEv"), nullptr);

  auto initialize = reinterpret_cast<InitializePrintFn>(dlsym(library, "InitializePrint"));
  auto cleanup = reinterpret_cast<CleanupFn>(dlsym(library, "Cleanup"));
  EXPECT_EQ(initialize(u"Printer", u"USB001", 0, nullptr), static_cast<int32_t>(0x80070057u));
  void* context = nullptr;
  EXPECT_EQ(cleanup(u"a", u"b", 0, &context), 0);
  EXPECT_EQ(cleanup(u"a", u"b", 0, nullptr), 0);
  dlclose(library);
}

}  // namespace
