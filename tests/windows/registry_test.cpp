// The device tree on the real registry: values written below HKLM are read
// back through RegistryKey, with the error codes the core relies on.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/device_tree.h"
#include "platform/error_codes.h"
#include "state/log_settings.h"
#include "support/wide.h"

namespace {

namespace p = jex::platform;
using p::RegistryKey;

// The tests open this path again as UTF-16 literals through RegistryKey, so a change here has to
// be made there too.
const wchar_t kScratch[] = L"SOFTWARE\\JexSerialTest";

// A key below HKLM for one test, removed with its content at the end.
class RegistryTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running. TearDown still runs, and root_ is then null,
  // so it deletes nothing.
  void SetUp() override {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr) !=
        ERROR_SUCCESS)
      GTEST_SKIP() << "HKEY_LOCAL_MACHINE cannot be written here (run as administrator or under Wine)";
  }
  void TearDown() override {
    if (root_) {
      RegCloseKey(root_);
      // Removes the key with everything below it, so tests need not delete their own subkeys or
      // values.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
    }
  }

  // Opens the subkey or creates it, with the missing keys on its path. The caller closes the
  // handle. A failure is recorded but does not stop the test, and null comes back.
  HKEY Create(const wchar_t* subkey) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root_, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // A value of `type` holding `bytes` bytes of `data`, as a device installer may
  // write it (with or without the terminator of a text).
  void SetValue(const wchar_t* subkey, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    // Creating an existing key just opens it, so several values can be put below one subkey by
    // repeated calls.
    HKEY key = Create(subkey);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  HKEY root_ = nullptr;
};

TEST_F(RegistryTest, subkeys_are_listed_until_no_more_items) {
  for (const wchar_t* name : {L"USB\\VID_6B2E&PID_0A11", L"USB\\ROOT_HUB30", L"USB\\x"}) RegCloseKey(Create(name));
  RegistryKey key = RegistryKey::Open(u"SOFTWARE\\JexSerialTest\\USB");
  ASSERT_TRUE(key.valid());
  std::set<std::string> names;
  char16_t name[32];
  // Declared outside the loop because it is used afterwards, as the number of subkeys and as the
  // first index past the end.
  uint32_t i = 0;
  for (; key.EnumSubkey(i, name, 32) == p::kErrorSuccess; ++i) names.insert(jex::test::U8(name));
  EXPECT_EQ(names, (std::set<std::string>{"VID_6B2E&PID_0A11", "ROOT_HUB30", "x"}));
  EXPECT_EQ(key.EnumSubkey(i, name, 32), p::kErrorNoMoreItems);
  // A name that does not fit with its terminator.
  uint32_t longest = 0;
  // The order of enumeration is not assumed, so the index of the long name is looked up. The inner
  // assertion also shows that the indexes can be read again after the end was reached.
  for (uint32_t j = 0; j < i; ++j) {
    ASSERT_EQ(key.EnumSubkey(j, name, 32), p::kErrorSuccess);
    if (std::u16string(name) == u"VID_6B2E&PID_0A11") longest = j;
  }
  // The name has 17 characters and the capacity counts the terminator: 17 units are one too few,
  // 18 are just enough.
  EXPECT_EQ(key.EnumSubkey(longest, name, 17), p::kErrorMoreData);
  EXPECT_EQ(key.EnumSubkey(longest, name, 18), p::kErrorSuccess);
}

TEST_F(RegistryTest, missing_keys_fail_with_file_not_found) {
  EXPECT_FALSE(RegistryKey::Open(u"SOFTWARE\\JexSerialTest\\Missing").valid());
  // Has to follow the failed Open directly, before another call can replace the last error.
  EXPECT_EQ(p::GetLastError(), p::kErrorFileNotFound);
  // A key that was never opened must answer with some error. The test does not fix which one.
  RegistryKey invalid;
  char16_t buffer[4];
  EXPECT_NE(invalid.QueryText(u"v", buffer, sizeof buffer), p::kErrorSuccess);
  EXPECT_NE(invalid.EnumSubkey(0, buffer, 4), p::kErrorSuccess);
}

TEST_F(RegistryTest, text_values_come_back_terminated_within_the_capacity) {
  const wchar_t com7[] = L"COM7";
  SetValue(L"K", L"PortName", REG_SZ, com7, sizeof com7);           // with the terminator
  // Stores 8 bytes without a zero. The reader has to add one, so this value needs 10 bytes of
  // room, as much as PortName with its stored terminator.
  SetValue(L"K", L"Bare", REG_SZ, com7, 4 * sizeof(wchar_t));       // without it
  SetValue(L"K", L"Empty", REG_SZ, L"", sizeof(wchar_t));
  DWORD number = 1;
  SetValue(L"K", L"Number", REG_DWORD, &number, sizeof number);
  RegistryKey key = RegistryKey::Open(u"SOFTWARE\\JexSerialTest\\K");
  ASSERT_TRUE(key.valid());

  // The capacity is what QueryText is told, not the size of the real buffer. That has 16 units, so
  // 32 bytes is the most a case may name. A null text marks a case where just the error code is
  // compared.
  struct Case {
    const char16_t* name;
    uint32_t capacityBytes;
    uint32_t want;
    const char16_t* text;
  } cases[] = {
      {u"PortName", 32, p::kErrorSuccess, u"COM7"},
      {u"PortName", 10, p::kErrorSuccess, u"COM7"},  // 4 characters and the zero
      {u"PortName", 9, p::kErrorMoreData, nullptr},
      {u"Bare", 10, p::kErrorSuccess, u"COM7"},
      {u"Bare", 8, p::kErrorMoreData, nullptr},  // fits only without the zero
      {u"Empty", 2, p::kErrorSuccess, u""},
      {u"Number", 32, p::kErrorInvalidData, nullptr},
      {u"Missing", 32, p::kErrorFileNotFound, nullptr},
  };
  for (const Case& c : cases) {
    char16_t buffer[16];
    // Filled with a visible character so that a missing terminator shows: the text would run on
    // into the # signs and differ from the wanted one.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(key.QueryText(c.name, buffer, c.capacityBytes), c.want) << jex::test::U8(c.name) << " " << c.capacityBytes;
    if (c.text && c.want == p::kErrorSuccess) {
      EXPECT_EQ(std::u16string(buffer), c.text) << jex::test::U8(c.name);
    }
  }
}

TEST_F(RegistryTest, debug_switch_needs_a_text_value_that_fits) {
  // This is the real key of the print system and lies outside the scratch key. TearDown does not
  // cover it, so the test deletes its value itself, before the first check and after the last.
  HKEY print = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Print", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &print, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the zero: 129 characters give 130 * 2 = 260 bytes, 130 characters give
  // 262.
  auto set = [&](const std::wstring& text) {
    RegSetValueExW(print, L"jex3ddebuglog", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  };
  RegDeleteValueW(print, L"jex3ddebuglog");
  EXPECT_FALSE(jex::IsRegistryDebugSwitchOn());
  set(L"anything");
  EXPECT_TRUE(jex::IsRegistryDebugSwitchOn());
  set(std::wstring(130, L'a'));  // 262 bytes with the zero: too long
  EXPECT_FALSE(jex::IsRegistryDebugSwitchOn());
  set(std::wstring(129, L'a'));  // exactly 260 bytes
  EXPECT_TRUE(jex::IsRegistryDebugSwitchOn());
  DWORD number = 1;
  // Four bytes would fit easily, so a refusal here comes from the type and not from the length.
  RegSetValueExW(print, L"jex3ddebuglog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  EXPECT_FALSE(jex::IsRegistryDebugSwitchOn());
  RegDeleteValueW(print, L"jex3ddebuglog");
  RegCloseKey(print);
}

// The entries scripts/test-wine.sh writes with `wine reg add` before the run:
// the USB instance below ControlSet001 and the port names below
// CurrentControlSet, as a device installer leaves them.
TEST(RegistryFixtureTest, values_written_by_wine_reg_add_are_read) {
  // Without the variable the entries are not there and the test is skipped. It needs no scratch
  // key, hence the plain TEST.
  const char* fixture = std::getenv("JEX_WINE_REG_FIXTURE");
  if (!fixture || std::string(fixture) != "1")
    GTEST_SKIP() << "no registry entries written by scripts/test-wine.sh (JEX_WINE_REG_FIXTURE unset)";
  RegistryKey usb = RegistryKey::Open(u"SYSTEM\\ControlSet001\\Enum\\USB\\VID_6B2E&PID_0A11");
  ASSERT_TRUE(usb.valid());
  char16_t name[64];
  ASSERT_EQ(usb.EnumSubkey(0, name, 64), p::kErrorSuccess);
  EXPECT_EQ(std::u16string(name), u"JEX0001");
  // Exactly one instance is expected below the device: index 0 gives its name and index 1 ends the
  // list.
  EXPECT_EQ(usb.EnumSubkey(1, name, 64), p::kErrorNoMoreItems);

  RegistryKey instance = RegistryKey::Open(u"SYSTEM\\ControlSet001\\Enum\\USB\\VID_6B2E&PID_0A11\\JEX0001");
  char16_t text[128];
  ASSERT_EQ(instance.QueryText(u"ParentIdPrefix", text, sizeof text), p::kErrorSuccess);
  EXPECT_EQ(std::u16string(text), u"7&2f1e6b3&0");

  RegistryKey parameters =
      RegistryKey::Open(u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_6B2E&PID_0A11\\JEX0001\\Device Parameters");
  ASSERT_EQ(parameters.QueryText(u"PortName", text, sizeof text), p::kErrorSuccess);
  EXPECT_EQ(std::u16string(text), u"COM7");
  // The last part of this path is the ParentIdPrefix read above followed by &0000, which ties the
  // printer entry to its USB instance.
  RegistryKey printer = RegistryKey::Open(u"SYSTEM\\CurrentControlSet\\Enum\\3DPrinter\\M1\\7&2f1e6b3&0&0000");
  ASSERT_EQ(printer.QueryText(u"PortName", text, sizeof text), p::kErrorSuccess);
  EXPECT_EQ(std::u16string(text), u"COM7");
}

}  // namespace
#endif  // _WIN32
