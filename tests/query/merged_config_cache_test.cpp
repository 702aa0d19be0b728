#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "state/merged_config_cache.h"
#include "state/print_context.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::U16;
using jex::test::U8;

class MergedConfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearMergedConfigsForTesting(); }
  void TearDown() override {
    for (PrintContext* context : contexts) ReleasePrintContext(context);
    ClearMergedConfigsForTesting();
  }
  PrintContext* Context(const char* port, const char* config) {
    PrintContext* context = CreatePrintContext(u"Printer", u"USB001");
    contexts.push_back(context);
    context->portPath.assign(U16(port));
    context->configPath.assign(U16(config));
    return context;
  }
  std::vector<PrintContext*> contexts;
};

// An answer buffer of `capacity` characters holding `text` and a zero, the
// rest filled with 'z' as a host buffer may hold anything there.
std::vector<char16_t> Answer(const std::string& text, uint32_t capacity) {
  std::vector<char16_t> answer(capacity, u'z');
  std::u16string wide = U16(text);
  std::copy_n(wide.begin(), std::min<size_t>(wide.size(), capacity), answer.begin());
  if (wide.size() < capacity) answer[wide.size()] = 0;
  return answer;
}

// The entry's text as zero-terminated wide text, and the number of characters
// before the first zero inside its first textBytes bytes (-1 when none).
std::string Text(const MergedConfig& entry) { return U8(reinterpret_cast<const char16_t*>(entry.text.get())); }
int ZeroWithinTextBytes(const MergedConfig& entry) {
  for (uint32_t i = 0; i + 1 < entry.textBytes; i += 2)
    if (entry.text[i] == 0 && entry.text[i + 1] == 0) return static_cast<int>(i / 2);
  return -1;
}

TEST_F(MergedConfigCacheTest, store_and_find_by_port) {
  EXPECT_EQ(FindMergedConfig(u"/dev/ttyACM0"), nullptr);  // empty map
  EXPECT_EQ(FindMergedConfig(nullptr), nullptr);
  auto answer = Answer("<merged/>", 1024);
  StoreMergedConfig(Context("/dev/ttyACM0", "/etc/jexserial/a.xml"), answer.data(), 1024);
  const MergedConfig* entry = FindMergedConfig(u"/dev/ttyACM0");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(U8(entry->portPath.view()), "/dev/ttyACM0");
  EXPECT_EQ(U8(entry->configPath.view()), "/etc/jexserial/a.xml");
  EXPECT_EQ(entry->textBytes, 1024u);
  EXPECT_EQ(Text(*entry), "<merged/>");
  // Other ports, and keys that differ only in case or length, find nothing.
  EXPECT_EQ(FindMergedConfig(u"/dev/ttyACM1"), nullptr);
  EXPECT_EQ(FindMergedConfig(u"/DEV/TTYACM0"), nullptr);
  EXPECT_EQ(FindMergedConfig(u"/dev/ttyACM"), nullptr);
  EXPECT_EQ(FindMergedConfig(u""), nullptr);
}

TEST_F(MergedConfigCacheTest, a_later_merge_replaces_the_entry_and_contexts_share_it) {
  auto first = Answer("first", 64);
  StoreMergedConfig(Context("/dev/ttyACM0", "a.xml"), first.data(), 64);
  auto other = Answer("other port", 64);
  StoreMergedConfig(Context("/dev/ttyACM1", "b.xml"), other.data(), 64);
  // A new context for the same port sees the earlier merge, then replaces it.
  PrintContext* again = Context("/dev/ttyACM0", "c.xml");
  EXPECT_EQ(Text(*FindMergedConfig(again->portPath.c_str())), "first");
  auto second = Answer("second", 32);
  StoreMergedConfig(again, second.data(), 32);
  const MergedConfig* entry = FindMergedConfig(u"/dev/ttyACM0");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Text(*entry), "second");
  EXPECT_EQ(U8(entry->configPath.view()), "c.xml");
  EXPECT_EQ(entry->textBytes, 32u);
  EXPECT_EQ(Text(*FindMergedConfig(u"/dev/ttyACM1")), "other port");
}

TEST_F(MergedConfigCacheTest, the_entry_keeps_textBytes_bytes_and_is_always_terminated_inside_them) {
  struct Case {
    std::string text;
    uint32_t capacity;
    std::string kept;
  } cases[] = {
      // Shorter than capacity / 2 characters: kept whole.
      {"abc", 64, "abc"},
      {"", 8, ""},
      // capacity bytes are capacity / 2 characters; the last of them is made the
      // terminating zero when the text reaches it.
      {"abcd", 8, "abc"},
      {"abc", 8, "abc"},
      {"abcdefghijklmnop", 8, "abc"},
      {"abcdefghijklmnop", 9, "abc"},
      {"abcdefghijklmnop", 2, ""},
      {"abcdefghijklmnop", 1, ""},
  };
  for (const Case& c : cases) {
    ClearMergedConfigsForTesting();
    auto answer = Answer(c.text, c.capacity);
    StoreMergedConfig(Context("/dev/ttyACM0", "a.xml"), answer.data(), c.capacity);
    const MergedConfig* entry = FindMergedConfig(u"/dev/ttyACM0");
    ASSERT_NE(entry, nullptr) << c.text << c.capacity;
    EXPECT_EQ(entry->textBytes, c.capacity);
    EXPECT_EQ(Text(*entry), c.kept) << c.text << " " << c.capacity;
    if (c.capacity >= 2) {
      EXPECT_EQ(ZeroWithinTextBytes(*entry), static_cast<int>(c.kept.size())) << c.capacity;
    }
  }
}

TEST_F(MergedConfigCacheTest, the_answer_buffer_is_copied_not_referenced) {
  auto answer = Answer("copied", 64);
  StoreMergedConfig(Context("/dev/ttyACM0", "a.xml"), answer.data(), 64);
  std::fill(answer.begin(), answer.end(), u'x');
  EXPECT_EQ(Text(*FindMergedConfig(u"/dev/ttyACM0")), "copied");
  // Null arguments store nothing.
  StoreMergedConfig(nullptr, answer.data(), 64);
  StoreMergedConfig(Context("/dev/ttyACM5", "a.xml"), nullptr, 64);
  EXPECT_EQ(FindMergedConfig(u"/dev/ttyACM5"), nullptr);
}

}  // namespace
