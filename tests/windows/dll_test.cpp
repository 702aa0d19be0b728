// jexserial.dll as the spooler loads it: by name, the exports looked up
// undecorated, the host directory that of the running executable.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "device/supported_devices.h"

namespace {

using InitializePrintFn = int32_t(__cdecl*)(const wchar_t*, const wchar_t*, int32_t, void**);
using CleanupFn = int32_t(__cdecl*)(const wchar_t*, const wchar_t*, int32_t, void**);

TEST(dll_test, exports_resolve_by_plain_name_and_answer) {
  HMODULE library = LoadLibraryW(L"jexserial.dll");
  // The fatal form is needed here: with a null module the lookups below would search the host
  // executable instead of the library.
  ASSERT_NE(library, nullptr) << ::GetLastError();
  for (const char* name : {"InitializePrint", "PrintFile", "Query", "Cleanup", "GetUploadProgress", "GetJobParameters"})
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(library, name)), nullptr) << name;
  // Nothing but the exports is visible, and no decorated form.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, "_ZN3jex13LibraryAttachEv")), nullptr);
  // A 32-bit stdcall export with four arguments of 4 bytes each would carry the suffix @16.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, "InitializePrint@16")), nullptr);

  auto initialize =
      reinterpret_cast<InitializePrintFn>(reinterpret_cast<void*>(GetProcAddress(library, "InitializePrint")));
  auto cleanup = reinterpret_cast<CleanupFn>(reinterpret_cast<void*>(GetProcAddress(library, "Cleanup")));
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(cleanup, nullptr);
  // Null stands in for the context slot here, and E_INVALIDARG is expected. The cast turns the
  // unsigned literal into the signed type the call returns.
  EXPECT_EQ(initialize(L"Printer", L"USB001", 0, nullptr), static_cast<int32_t>(0x80070057u));
  void* context = nullptr;
  // Cleanup with nothing opened counts as success, both for a slot holding null and for no slot at
  // all.
  EXPECT_EQ(cleanup(L"a", L"b", 0, &context), 0);
  EXPECT_EQ(cleanup(L"a", L"b", 0, nullptr), 0);
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(dll_test, catalogue_path_is_beside_the_host_executable) {
  char exe[MAX_PATH];
  // A null module handle asks for the path of the running executable, and the returned length
  // leaves out the terminator.
  DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string dir(exe, length);
  // Cutting at the last backslash drops the separator too: C:\t\run.exe becomes C:\t.
  dir.resize(dir.find_last_of('\\'));
  EXPECT_EQ(jex::GetProcessDirectory(), dir);
  EXPECT_EQ(jex::SupportedDevicesPath(), dir + "\\MS3DPrint\\SupportDevices.xml");
}

}  // namespace
#endif  // _WIN32
