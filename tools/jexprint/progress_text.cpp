/*
 * Builds the upload line from a bar, a percentage and optional parts, and shortens it until it
 * fits the given width. FormatProgress measures the finished texts of FormatBytes and
 * FormatDuration, gives the bar what is left, and drops one part at a time while that is too
 * little.
 */
#include "progress_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace jexprint {

namespace {

constexpr int kFullBar = 24;  // the bar when the width is not limited
constexpr int kWidestBar = 40;
constexpr int kNarrowestBar = 10;

std::string Bar(double fraction, int width) {
  // Rounded down, so the bar is full only at a fraction of 1; 0.5 of 24 gives 12 marks.
  const int filled = static_cast<int>(fraction * width);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '-') + "]";
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

std::string FormatDuration(double seconds) {
  // Negative times count as zero and fractions are cut off: 3723.9 becomes 1:02:03.
  const auto total = static_cast<long long>(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::string FormatProgress(uint64_t sent, uint64_t total, double elapsedSeconds, int columns) {
  if (sent > total) sent = total;
  const double fraction = total ? static_cast<double>(sent) / static_cast<double>(total) : 0.0;
  char text[64];
  std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(fraction * 100.0));
  const std::string percent = text;
  // The parts after the percentage, in the order they give way.
  std::string bytes = "  " + FormatBytes(sent) + " of " + FormatBytes(total);
  std::string rate, left;
  // Very short times would give wild rates, and with nothing sent the division for the time left
  // would be by zero.
  if (elapsedSeconds > 0.05 && sent > 0) {
    const double perSecond = sent / elapsedSeconds;
    rate = "  " + FormatBytes(static_cast<uint64_t>(perSecond)) + "/s";
    if (sent < total) left = "  " + FormatDuration((total - sent) / perSecond + 0.5) + " left";
  }
  if (columns <= 0) return "Upload " + Bar(fraction, kFullBar) + percent + bytes + rate + left;

  const int room = columns - 1;
  std::vector<std::string*> optional = {&rate, &bytes, &left};
  for (std::size_t dropped = 0;; ++dropped) {
    const std::string tail = percent + bytes + rate + left;
    // The 2 is for the brackets. For the example line in the header the tail has 51 characters: 80
    // columns leave a bar of 19, while 60 leave -1, so the rate goes and the bar gets 11.
    const int barRoom = room - static_cast<int>(std::string("Upload ").size() + tail.size()) - 2;
    if (barRoom >= kNarrowestBar) return "Upload " + Bar(fraction, std::min(barRoom, kWidestBar)) + tail;
    if (dropped == optional.size()) break;
    optional[dropped]->clear();
  }
  // Too narrow for a bar: the percentage alone, cut to the room there is.
  std::string line = "Upload" + percent;
  if (static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(std::max(room, 0)));
  return line;
}

}  // namespace jexprint
