// The first "X" of a line and the first "Y" after it (in the whole line when it
// has no "X") carry the coordinates, wherever they stand, comments included. Only
// the number that follows the letter is replaced, so text glued to it (a comment,
// a tab and the next word) stays; an "X" or "Y" not followed by a number is left
// alone.
#include "gcode/coordinate_flip.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostic_log.h"
#include "gcode/job_rewrite.h"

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

// The number after a coordinate letter at `letter`: the text up to the next
// blank, read as a float. Answers the bytes it occupies, 0 when unreadable;
// `plain` tells whether it had the plain coordinate form (which no blank can
// interrupt, so the blank need not be looked for).
size_t ReadCoordinate(const char* letter, const char* end, float* value, bool* plain) {
  const char* start = letter + 1;
  if (size_t used = ReadPlainFloat(start, end, value)) {
    *plain = true;
    return used;
  }
  *plain = false;
  auto blank = static_cast<const char*>(std::memchr(start, ' ', static_cast<size_t>(end - start)));
  return ParseFloatPrefixGeneral(start, blank ? blank : end, value);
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

}  // namespace

size_t flipLine(std::string_view line, float width, char* out, KnownMove* move) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (move) move->known = false;

  // The X: the line's first "X" and the number after it.
  const char* x = FindByte(begin, end, 'X');
  float xValue = 0.0f;
  size_t xUsed = 0;
  bool plainX = false;
  if (x) xUsed = ReadCoordinate(x, end, &xValue, &plainX);
  // The Y: the first "Y" after the X (in the whole line when it has no X).
  // A number holds no "Y", so the search starts behind the X's number.
  const char* y = FindByte(x ? x + 1 : begin, end, 'Y');
  float yValue = 0.0f;
  size_t yUsed = 0;
  bool plainY = false;
  if (y) yUsed = ReadCoordinate(y, end, &yValue, &plainY);
  // The first occurrence of "Y" + the old number in the line is replaced; one
  // before the X can come first (the X's new number holds no "Y").
  const char* yAt = y;
  if (yUsed && x && FindByte(begin, x, 'Y')) {
    if (const char* earlier = Find(begin, x, std::string_view(y, yUsed + 1))) yAt = earlier;
  }

  // The line with the new numbers in place of the old, in line order.
  struct Number {
    const char* at;  // the old number
    size_t used;
    float value;
    double asRead = 0.0;
  };
  Number numbers[2];
  int count = 0;
  if (xUsed) numbers[count++] = {x + 1, xUsed, xValue};
  if (yUsed) numbers[count++] = {yAt + 1, yUsed, yValue};
  if (count == 2 && numbers[1].at < numbers[0].at) std::swap(numbers[0], numbers[1]);
  char* o = out;
  const char* from = begin;
  for (int i = 0; i < count; ++i) {
    Number& n = numbers[i];
    CopyShort(o, from, static_cast<size_t>(n.at - from));
    o += n.at - from;
    o += FormatFixed4(width - n.value, o, &n.asRead);
    from = n.at + n.used;
  }
  CopyShort(o, from, static_cast<size_t>(end - from));
  o += end - from;
  o[0] = '\r';
  o[1] = '\n';

  // The bounds read the written move's X and Y where they stand; for the
  // common "G1 X.. Y.. ..." line those are the two new numbers just made.
  if (move && count == 2 && x == begin + 3 && yAt == y && plainX && plainY) {
    const char* xEnd = x + 1 + xUsed;
    const char* yEnd = y + 1 + yUsed;
    // "E-" can stand anywhere but in the two plain numbers.
    if (xEnd < end && *xEnd == ' ' && yEnd < end && *yEnd == ' ' && !FindByte(begin, x, 'Y') &&
        !HoldsRetraction(begin, x, end) && !HoldsRetraction(xEnd, y, end) && !HoldsRetraction(yEnd, end, end)) {
      move->known = true;
      move->x = numbers[0].asRead;
      move->y = numbers[1].asRead;
    }
  }
  return static_cast<size_t>(o + 2 - out);
}

void flipJobLines(LineReader& reader, BlockWriter& writer, int32_t skipLine, int32_t printBedWidth,
                  JobFigures* figures) {
  const float width = static_cast<float>(printBedWidth);
  std::string_view line;
  int64_t number = 0;
  KnownMove move;
  while (reader.next(line)) {
    ++number;
    char* out = writer.reserve(line.size() + kFlipLineExtra);
    if (!out) break;
    size_t written;
    if (number < skipLine) {
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      written = line.size() + 2;
      move.known = false;
    } else {
      written = flipLine(line, width, out, figures ? &move : nullptr);
    }
    if (figures) figures->add(std::string_view(out, written - 2), move, reader.lineHoldsFirstZero());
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
