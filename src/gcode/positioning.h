#pragma once
// Absolute and relative positioning (G90, G91) followed through the lines of a
// job, for the passes that must tell a position from a distance: after "G91"
// (until "G90") the X and Y of a move are distances from where the head
// stands. The printer runs every line of the job, the start-up block
// included, so the mode is followed from line 1.
#include <cstdint>
#include <string_view>

namespace jex {

namespace positioning_detail {

// gCommandOf for the lines off its common form.
[[gnu::noinline]] inline int32_t GCommandOfGeneral(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && *p == 'N' && p + 1 < end &&
      (static_cast<unsigned char>(p[1] - '0') < 10 || p[1] == '-' || p[1] == '+' || p[1] == '.')) {
    while (p < end && *p != ' ' && *p != '\t' && *p != ';') ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  if (p >= end || *p != 'G') return -1;
  ++p;
  const char* digits = p;
  int32_t code = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') < 10 && code < 100000) code = code * 10 + (*p++ - '0');
  if (p == digits || (p < end && *p == '.')) return -1;
  return code;
}

}  // namespace positioning_detail

// The number of the G command a line gives (G1 gives 1, G91 91), or -1 when it
// gives none (a comment, an M or T command, a fraction such as G91.1). The
// command is the first word of the code, after blanks and an optional line
// number "N..."; a ";" ends the code. So "G91 ; relative" and "N12 G1 X5*33"
// are read, and "; G91" is not.
[[gnu::always_inline]] inline int32_t gCommandOf(std::string_view line) {
  const char* p = line.data();
  const size_t size = line.size();
  if (size == 0) return -1;
  // The common form, "G1 X...", without a loop; and the lines that cannot
  // give one (comments, M and T commands) at their first byte.
  if (p[0] == 'G') {
    if (size >= 3 && static_cast<unsigned char>(p[1] - '0') < 10 && p[2] == ' ') return p[1] - '0';
  } else if (p[0] != ' ' && p[0] != '\t' && p[0] != 'N') {
    return -1;
  }
  return positioning_detail::GCommandOfGeneral(p, p + size);
}

class PositioningMode {
 public:
  // The next line of the job, by its G command (gCommandOf): true when it is
  // a move (G0 to G3) whose X and Y are distances. G90 and G91 take effect
  // for the lines after them.
  bool relativeMove(int32_t command) {
    if (command == 90) relative_ = false;
    if (command == 91) relative_ = true;
    return relative_ && command >= 0 && command <= 3;
  }

 private:
  bool relative_ = false;
};

}  // namespace jex
