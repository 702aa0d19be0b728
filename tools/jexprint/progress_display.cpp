/*
 * Turns byte counts into progress output: Show takes the running counts, Finish the last ones, and
 * both leave the wording to FormatProgress. On a terminal the text goes through InPlaceLine, which
 * remembers whether a line is open so that Break ends it just once. Elsewhere the last percent,
 * quarter and byte count shown decide whether a new line is due.
 */
#include "progress_display.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "host_system.h"
#include "json_lines.h"
#include "progress_text.h"

namespace jexprint {

namespace {

// When the width cannot be read: the classic terminal.
constexpr int kDefaultColumns = 80;

}  // namespace

int InPlaceLine::Columns() {
  const int columns = TerminalColumns();
  return columns > 0 ? columns : kDefaultColumns;
}

void InPlaceLine::Draw(const std::string& line) {
  out_ << RedrawInPlace(line, Columns()) << std::flush;
  open_ = true;
}

void InPlaceLine::Break() {
  if (!open_) return;
  out_ << "\n" << std::flush;
  open_ = false;
}

std::string RedrawInPlace(const std::string& line, int columns) {
  // One column stays free: 80 columns give 79 characters, and a width of 1 or less still gives
  // one.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
  std::string text = line.substr(0, room);
  text.append(room - text.size(), ' ');
  return "\r" + text;
}

void ProgressDisplay::Show(uint64_t sent, uint64_t total, double seconds) {
  if (total == 0) return;
  if (sent > total) sent = total;
  const int percent = static_cast<int>(sent * 100 / total);
  if (percent != lastPercent_)
    EmitJson(io_, {{"event", "upload"}, {"sent", sent}, {"total", total}, {"percent", percent}});
  lastPercent_ = percent;
  if (io_.interactive) {
    line_.Draw(FormatProgress(sent, total, seconds, InPlaceLine::Columns()));
    return;
  }
  // Quarters, for logs and pipes.
  const int quarter = static_cast<int>(sent * 4 / total);
  if (quarter > lastQuarter_) {
    io_.out << FormatProgress(sent, total, seconds) << "\n" << std::flush;
    lastShown_ = sent;
  }
  lastQuarter_ = quarter;
}

void ProgressDisplay::Finish(uint64_t sent, uint64_t total, double seconds) {
  if (total == 0) return;
  if (io_.interactive) {
    line_.Draw(FormatProgress(sent, total, seconds, InPlaceLine::Columns()));
    Break();
    return;
  }
  // An upload that ends at 60% gets no new quarter line here, so the check below prints it; at
  // 100% Show may have printed it already.
  Show(sent, total, seconds);
  // The end, unless the last line already showed it.
  if (sent != lastShown_) io_.out << FormatProgress(sent, total, seconds) << "\n" << std::flush;
  lastShown_ = sent;
}

}  // namespace jexprint
