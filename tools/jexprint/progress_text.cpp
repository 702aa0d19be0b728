#include "progress_text.h"

#include <cstdio>

namespace jexprint {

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

std::string FormatProgress(uint64_t sent, uint64_t total, double elapsedSeconds) {
  constexpr int kWidth = 24;
  if (sent > total) sent = total;
  const double fraction = total ? static_cast<double>(sent) / static_cast<double>(total) : 0.0;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string line = "Upload [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kWidth - filled), '-');
  char text[128];
  std::snprintf(text, sizeof text, "] %3d%%  ", static_cast<int>(fraction * 100.0));
  line += text;
  line += FormatBytes(sent) + " of " + FormatBytes(total);
  if (elapsedSeconds > 0.05 && sent > 0) {
    const double rate = sent / elapsedSeconds;
    line += "  " + FormatBytes(static_cast<uint64_t>(rate)) + "/s";
    if (sent < total) {
      const auto left = static_cast<long long>((total - sent) / rate + 0.5);
      std::snprintf(text, sizeof text, "  %lld:%02lld left", left / 60, left % 60);
      line += text;
    }
  }
  return line;
}

}  // namespace jexprint
