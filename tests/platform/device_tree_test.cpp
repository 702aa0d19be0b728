// The device tree as a directory of files (JEX_DEVICE_TREE) exists on Linux only;
// tests/windows reads the registry.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "platform/device_tree.h"
#include "platform/error_codes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using jex::platform::RegistryKey;
using jex::test::TempDir;
using jex::test::WriteTextFile;
namespace p = jex::platform;

class DeviceTreeTest : public ::testing::Test {
 protected:
  // Declared ahead of tree because tree's initializer calls dir.path(), and members are built in
  // order of declaration. They are destroyed in reverse, so tree goes before the directory it
  // names.
  TempDir dir;
  jex::test::ScopedEnv tree{"JEX_DEVICE_TREE", dir.path()};
};

// Byte order puts upper case first: 'B' is 0x42, 'a' 0x61 and 'b' 0x62, hence B, a&1, b.
TEST_F(DeviceTreeTest, keys_are_directories_and_subkeys_come_in_byte_order) {
  WriteTextFile(dir.File("SYSTEM/Enum/USB/b/x"), "1");
  WriteTextFile(dir.File("SYSTEM/Enum/USB/B/x"), "1");
  WriteTextFile(dir.File("SYSTEM/Enum/USB/a&1/x"), "1");
  WriteTextFile(dir.File("SYSTEM/Enum/USB/value"), "not a key");
  RegistryKey key = RegistryKey::Open(u"SYSTEM\\Enum\\USB");
  ASSERT_TRUE(key.valid());
  char16_t name[8];
  std::string names;
  uint32_t i = 0;
  // Stops at the first nonzero result with i at 3, so the next call asks for one past the last
  // key.
  for (; key.EnumSubkey(i, name, 8) == 0; ++i) names += jex::test::U8(name) + ",";
  EXPECT_EQ(names, "B,a&1,b,");
  EXPECT_EQ(key.EnumSubkey(i, name, 8), p::kErrorNoMoreItems);
  EXPECT_EQ(key.EnumSubkey(1, name, 3), p::kErrorMoreData);  // "a&1" needs 4 with the zero
  EXPECT_FALSE(RegistryKey::Open(u"SYSTEM\\Missing").valid());
}

TEST_F(DeviceTreeTest, text_values_drop_one_line_feed_and_respect_the_limit) {
  WriteTextFile(dir.File("K/PortName"), "COM7\n");
  WriteTextFile(dir.File("K/Two"), "a\n\n");
  WriteTextFile(dir.File("K/Utf8"), "Caf\xC3\xA9");
  RegistryKey key = RegistryKey::Open(u"K");
  char16_t buffer[16];
  ASSERT_EQ(key.QueryText(u"PortName", buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"COM7");
  // Only the last line feed goes, so "a\n\n" keeps its first one.
  ASSERT_EQ(key.QueryText(u"Two", buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"a\n");
  ASSERT_EQ(key.QueryText(u"Utf8", buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"Caf\u00E9");
  // The limit is in bytes, not characters: (4 + 1) * 2 = 10 fits exactly, 9 does not.
  EXPECT_EQ(key.QueryText(u"PortName", buffer, 10), 0u);  // 4 characters and the zero
  EXPECT_EQ(key.QueryText(u"PortName", buffer, 9), p::kErrorMoreData);
  EXPECT_EQ(key.QueryText(u"Missing", buffer, sizeof buffer), p::kErrorFileNotFound);
}

TEST_F(DeviceTreeTest, names_cannot_leave_the_root) {
  TempDir outside;
  WriteTextFile(outside.File("secret"), "x");
  WriteTextFile(dir.File("K/v"), "x");
  EXPECT_FALSE(RegistryKey::Open(u"..").valid());
  EXPECT_FALSE(RegistryKey::Open(u"K\\..\\..").valid());
  EXPECT_FALSE(RegistryKey::Open(u"K/../..").valid());
  RegistryKey key = RegistryKey::Open(u"K");
  char16_t buffer[16];
  // Seen from K, this path leads to K/v, which exists. Not found therefore means that the name was
  // refused, not that the file was absent.
  EXPECT_EQ(key.QueryText(u"../K/v", buffer, sizeof buffer), p::kErrorFileNotFound);
  EXPECT_EQ(key.QueryText(u"..", buffer, sizeof buffer), p::kErrorFileNotFound);
}

}  // namespace
#endif  // _WIN32
