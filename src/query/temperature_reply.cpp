// The temperature reply: {"nozzle":"<text>","bed":"<text>"}. Only four markers
// are looked for, each at its first occurrence in the whole reply.
#include "query/temperature_reply.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace jex {

namespace {

constexpr std::string_view kNozzleBegin = "\"nozzle\":\"";
constexpr std::string_view kNozzleEnd = "\",";
constexpr std::string_view kBedBegin = "\"bed\":\"";
constexpr std::string_view kBedEnd = "\"}";

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The text between the end of `begin` (at `from`) and `to`; an end marker that
// lies before the text's start gives the empty text.
std::string_view Between(std::string_view reply, size_t from, size_t to) {
  if (to == std::string_view::npos || to > reply.size()) to = reply.size();
  if (from >= to) return {};
  return reply.substr(from, to - from);
}

// Reads a number the way strtol does with base 0 (white space, sign, "0x" for
// hexadecimal, a leading "0" for octal, up to the first character that does not
// fit). Nothing when no digit is read or the value does not fit 32 bits.
std::optional<int32_t> ReadBaseZeroNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '0') {
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    int d = DigitValue(text[i]);
    if (d >= base) break;
    value = value * base + d;
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

void ParseTemperatureReply(const char* reply, std::unique_ptr<CartridgeInfo>* slot) {
  if (!slot || !*slot) return;
  CartridgeInfo& record = **slot;
  const std::string_view text = reply ? std::string_view(reply) : std::string_view();

  std::string_view nozzle = "210";
  std::string_view bed = "90";
  const size_t nozzleBegin = text.find(kNozzleBegin);
  const size_t nozzleEnd = text.find(kNozzleEnd);

  // A text that holds no readable number leaves its fields as they were.
  auto setNozzle = [&record](std::string_view value) {
    if (auto number = ReadBaseZeroNumber(value)) {
      record.extruderTemperature = *number;
      record.preheatTemperature = *number;
    }
  };

  std::string info;
  try {
    if (nozzleBegin == std::string_view::npos) {
      info = "M104 S210\nM109 S210\nM190 S90";
    } else if (nozzleEnd == std::string_view::npos) {
      nozzle = Between(text, nozzleBegin + kNozzleBegin.size(), text.find(kBedEnd));
      setNozzle(nozzle);
      info.append("M104 S").append(nozzle).append("\nM109 S").append(nozzle).append("\n");
    } else {
      nozzle = Between(text, nozzleBegin + kNozzleBegin.size(), nozzleEnd);
      setNozzle(nozzle);
      const size_t bedBegin = text.find(kBedBegin);
      const size_t bedEnd = text.find(kBedEnd);
      if (bedBegin != std::string_view::npos && bedEnd != std::string_view::npos) {
        bed = Between(text, bedBegin + kBedBegin.size(), bedEnd);
        if (auto number = ReadBaseZeroNumber(bed)) record.bedTemperature = *number;
      }
      info.append("M104 S").append(nozzle).append("\nM109 S").append(nozzle).append("\nM190 S").append(bed);
    }
    record.temperatureInfo = std::move(info);
  } catch (const std::bad_alloc&) {
    // Only the log text is lost; the numbers are already set.
  }
}

}  // namespace jex
