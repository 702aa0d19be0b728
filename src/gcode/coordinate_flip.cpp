// Only the lines whose command takes a position are turned: the moves (G0 to
// G3) and G92, which sets one. Every other line (machine limits such as M201
// X9000, homing such as G28 X0, where the number only names the axis) keeps
// its bytes. In a turned line the first "X" of the code (before any ";") and
// the first "Y" after it (in the whole code when it has no "X") carry the
// coordinates; on an arc the first "I" and the first "J" of the code carry the
// centre offset. A comment keeps its bytes. Only the number that follows the
// letter is replaced, so text glued to it (a comment, a tab and the next word)
// stays; a letter not followed by a number is left alone.
#include "gcode/coordinate_flip.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostic_log.h"
#include "gcode/job_rewrite.h"
#include "gcode/positioning.h"

namespace jex {

namespace {

// Copies `n` bytes without a call for the short pieces between a line's
// numbers; reads and writes nothing outside the two ranges.
inline void CopyShort(char* out, const char* in, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
  } else {
    std::memcpy(out, in, n);
  }
}

// The first `c` in [p, end), or null. Coordinates stand near the start of a
// line, where a plain loop finds them sooner than a call would.
inline const char* FindByte(const char* p, const char* end, char c) {
  const char* stop = end - p > 32 ? p + 32 : end;
  for (; p < stop; ++p)
    if (*p == c) return p;
  if (p == end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// FindByte within the code of [p, end): the first `c` before any ";", or null.
inline const char* FindInCode(const char* p, const char* end, char c) {
  const char* stop = end - p > 32 ? p + 32 : end;
  for (; p < stop; ++p) {
    if (*p == c) return p;
    if (*p == ';') return nullptr;
  }
  if (p == end) return nullptr;
  auto comment = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>((comment ? comment : end) - p)));
}

// What a value is turned about: a position about the bed's width (w - v), a
// distance or an offset about 0 (0 - v, which is -v but never "-0.0000" for
// a zero).
struct Pivot {
  float value = 0.0f;
  int64_t whole = 0;   // the value as an integer, when `exact`
  bool exact = true;   // an integer small enough for the integer flip
};

Pivot PivotOf(float width) {
  Pivot pivot;
  pivot.value = width;
  pivot.whole = static_cast<int64_t>(width);
  pivot.exact = static_cast<float>(pivot.whole) == width && pivot.whole > -1000000 && pivot.whole < 1000000;
  return pivot;
}

// A coordinate after its letter, read and turned about its pivot.
struct Coordinate {
  size_t used = 0;     // bytes of the old number; 0 when unreadable
  bool plain = false;  // it had the plain form, which no blank can interrupt
  bool exact = false;  // `scaled` and `negative` give the turned text
  bool negative = false;
  uint64_t scaled = 0;  // round(|pivot - value| * 10^4)
  float value = 0.0f;   // otherwise: the value read as a float
  double asRead = 0.0;  // what the bounds read from the text written for it
};

// The turned value straight from the digits. The flip computes pivot - v in
// single precision from v rounded to a float, and prints that float with 4
// decimals. For a plain number v = m / 10^k with k <= 4, |v| < 512 and an
// integer pivot with |pivot - v| < 511, both roundings together are within
// 2^-15 < 0.5 * 10^-4 of the exact pivot - v, which is a multiple of 10^-4:
// the printed text is that exact difference (and 0 only when v is the pivot,
// where the float result is +0 too). So it is computed with integers.
constexpr int64_t kExactPow10[] = {1, 10, 100, 1000, 10000};

// The number after a coordinate letter at `letter`: the text up to the next
// blank, read as a float.
Coordinate ReadCoordinate(const char* letter, const char* end, Pivot pivot) {
  Coordinate c;
  const char* start = letter + 1;
  bool negative;
  uint64_t m;
  int k;
  if (size_t used = number_text_detail::ReadPlainDecimal(start, end, 7, &negative, &m, &k)) {
    c.used = used;
    c.plain = true;
    if (pivot.exact && k <= 4 && m < 512 * static_cast<uint64_t>(kExactPow10[k])) {
      const int64_t v = negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
      const int64_t difference = pivot.whole * kExactPow10[k] - v;
      const int64_t magnitude = difference < 0 ? -difference : difference;
      if (magnitude < 511 * kExactPow10[k]) {
        c.exact = true;
        c.negative = difference < 0;
        c.scaled = static_cast<uint64_t>(magnitude * kExactPow10[4 - k]);
        return c;
      }
    }
    static constexpr double kNegativePow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
    const float magnitude = static_cast<float>(static_cast<double>(m) * kNegativePow10[k]);
    c.value = negative ? -magnitude : magnitude;
    return c;
  }
  auto blank = static_cast<const char*>(std::memchr(start, ' ', static_cast<size_t>(end - start)));
  c.used = ParseFloatPrefixGeneral(start, blank ? blank : end, &c.value);
  return c;
}

// The first occurrence of `pattern` within [begin, end), or null.
const char* Find(const char* begin, const char* end, std::string_view pattern) {
  while (begin < end) {
    auto hit = static_cast<const char*>(std::memchr(begin, pattern[0], static_cast<size_t>(end - begin)));
    if (!hit) return nullptr;
    if (static_cast<size_t>(end - hit) >= pattern.size() && std::memcmp(hit, pattern.data(), pattern.size()) == 0)
      return hit;
    begin = hit + 1;
  }
  return nullptr;
}

// Whether an "E" in [begin, end) is followed by "-" (a retraction, which the
// bounds leave out) in the line that ends at `lineEnd`.
bool HoldsRetraction(const char* begin, const char* end, const char* lineEnd) {
  for (const char* e = FindByte(begin, end, 'E'); e; e = FindByte(e + 1, end, 'E'))
    if (e + 1 < lineEnd && e[1] == '-') return true;
  return false;
}

// flipLine with the pivots worked out once per job. Only an arc's line looks
// for I and J (`kArc`), so every other line takes the path of two numbers.
template <bool kArc>
size_t FlipLineAbout(std::string_view line, Pivot xy, char* out, KnownMove* move, bool distances) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (move) move->known = false;

  // The X: the code's first "X" and the number after it; in the common
  // "G1 X..." at once.
  const bool common = line.size() > 4 && begin[0] == 'G' && begin[1] != ';' && begin[2] != ';' && begin[3] == 'X';
  const char* x = common ? begin + 3 : FindInCode(begin, end, 'X');
  Coordinate xc;
  if (x) xc = ReadCoordinate(x, end, xy);
  // The Y: the first "Y" after the X (in the whole code when it has no X).
  // A number holds no "Y" and no ";", so the search starts behind the X's
  // number.
  const char* y = FindInCode(x ? x + 1 + xc.used : begin, end, 'Y');
  Coordinate yc;
  if (y) yc = ReadCoordinate(y, end, xy);
  // The first occurrence of "Y" + the old number in the line is replaced; one
  // before the X can come first (the X's new number holds no "Y").
  const char* yAt = y;
  if (yc.used && x && FindByte(begin, x, 'Y')) {
    if (const char* earlier = Find(begin, x, std::string_view(y, yc.used + 1))) yAt = earlier;
  }

  // The old numbers to replace, in line order. No number holds a letter, so
  // they never overlap.
  struct Number {
    const char* at;  // the old number
    Coordinate* coordinate;
    float pivot;
  };
  constexpr int kMost = kArc ? 4 : 2;
  Number numbers[kMost];
  int count = 0;
  if (xc.used) numbers[count++] = {x + 1, &xc, xy.value};
  if (yc.used) numbers[count++] = {yAt + 1, &yc, xy.value};
  Coordinate ic, jc;
  if constexpr (kArc) {
    // An arc's centre offset turns about 0 however the end point turns.
    constexpr Pivot kZero{};
    auto comment = static_cast<const char*>(std::memchr(begin, ';', line.size()));
    const char* code = comment ? comment : end;
    if (const char* i = FindByte(begin, code, 'I')) {
      ic = ReadCoordinate(i, end, kZero);
      if (ic.used) numbers[count++] = {i + 1, &ic, 0.0f};
    }
    if (const char* j = FindByte(begin, code, 'J')) {
      jc = ReadCoordinate(j, end, kZero);
      if (jc.used) numbers[count++] = {j + 1, &jc, 0.0f};
    }
    for (int i = 1; i < count; ++i)
      for (int k = i; k > 0 && numbers[k].at < numbers[k - 1].at; --k) std::swap(numbers[k], numbers[k - 1]);
  } else {
    if (count == 2 && numbers[1].at < numbers[0].at) std::swap(numbers[0], numbers[1]);
  }

  // The line with the new numbers in place of the old.
  char* o = out;
  const char* from = begin;
  for (int i = 0; i < count; ++i) {
    const Number& n = numbers[i];
    Coordinate& c = *n.coordinate;
    CopyShort(o, from, static_cast<size_t>(n.at - from));
    o += n.at - from;
    o += c.exact ? WriteFixed4(c.negative, c.scaled, o, &c.asRead) : FormatFixed4(n.pivot - c.value, o, &c.asRead);
    from = n.at + c.used;
  }
  CopyShort(o, from, static_cast<size_t>(end - from));
  o += end - from;
  o[0] = '\r';
  o[1] = '\n';

  // The bounds read the written move's X and Y where they stand; for the
  // common "G1 X.. Y.. ..." line those are the two new numbers just made. A
  // move's distances are no position, so the bounds leave it out.
  if (move && !distances && xc.used && yc.used && x == begin + 3 && yAt == y && xc.plain && yc.plain) {
    const char* xEnd = x + 1 + xc.used;
    const char* yEnd = y + 1 + yc.used;
    // "E-" can stand anywhere but in the two plain numbers. (One inside an
    // old I or J, as an exponent, is not written: the line is then read.)
    if (xEnd < end && *xEnd == ' ' && yEnd < end && *yEnd == ' ' && !FindByte(begin, x, 'Y') &&
        !HoldsRetraction(begin, x, end) && !HoldsRetraction(xEnd, y, end) && !HoldsRetraction(yEnd, end, end)) {
      move->known = true;
      move->x = xc.asRead;
      move->y = yc.asRead;
    }
  }
  return static_cast<size_t>(o + 2 - out);
}

// The line turned: positions about the bed, or distances about 0.
size_t FlipLineTurned(std::string_view line, const Pivot& bed, char* out, KnownMove* move, LineTurn turn) {
  const Pivot xy = turn.distances ? Pivot{} : bed;
  return turn.arcCentre ? FlipLineAbout<true>(line, xy, out, move, turn.distances)
                        : FlipLineAbout<false>(line, xy, out, move, turn.distances);
}

}  // namespace

size_t flipLine(std::string_view line, float width, char* out, KnownMove* move, LineTurn turn) {
  return FlipLineTurned(line, PivotOf(width), out, move, turn);
}

void flipJobLines(LineReader& reader, BlockWriter& writer, int32_t skipLine, int32_t printBedWidth,
                  JobFigures* figures) {
  const Pivot bed = PivotOf(static_cast<float>(printBedWidth));
  std::string_view line;
  int64_t number = 0;
  KnownMove move;
  PositioningMode positioning;
  while (reader.next(line)) {
    ++number;
    char* out = writer.reserve(line.size() + kFlipLineExtra);
    if (!out) break;
    // The start-up block can switch the mode too, and the lines after it
    // move in the mode it leaves.
    const int32_t command = gCommandOf(line);
    const LineTurn turn{positioning.relativeMove(command), command == 2 || command == 3};
    size_t written;
    if (number < skipLine || !takesPositions(command)) {
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      written = line.size() + 2;
      move.known = false;
    } else {
      written = FlipLineTurned(line, bed, out, figures ? &move : nullptr, turn);
    }
    // The written line holds a CR or a zero byte where the line read does,
    // and the command the line read gives (the flip changes no command).
    if (figures) {
      move.command = command;
      figures->add(std::string_view(out, written - 2), move, {reader.lineHoldsFirstZero(), reader.lineHoldsCr()});
    }
    writer.commit(written);
  }
}

int32_t flipXY(int32_t skipLine, int32_t printBedWidth, const char16_t* jobPath) {
  platform::File job;
  JobRewrite rewrite(jobPath, job);
  if (!rewrite.pathsFit()) {
    WriteLog("flipXY() the scratch path for '%s' is too long; the job file stays as it was\n", jobPath);
    return -1;
  }
  job = platform::File::Open(jobPath, platform::FileMode::Read);
  if (!job.valid()) {
    std::fputs("Input file failed to open\n", stdout);
    std::fflush(stdout);
    return -1;
  }
  if (!rewrite.createScratch()) {
    WriteLog("flipXY() failed to create '%s'; the job file stays as it was\n", rewrite.scratchPath());
    return -1;
  }
  flipJobLines(rewrite.lines(), rewrite.output(), skipLine, printBedWidth, nullptr);
  if (!rewrite.finishWriting("flipXY")) return -1;
  // The job is closed before its name is given to the result (Windows
  // refuses to replace an open file).
  return putInPlaceOfJob(rewrite.result(), job, jobPath, "flipXY") ? 0 : -1;
}

}  // namespace jex
