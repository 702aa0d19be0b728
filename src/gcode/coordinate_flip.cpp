// The first "X" of a line and the first "Y" after it (in the whole line when it
// has no "X") carry the coordinates, wherever they stand, comments included. Only
// the number that follows the letter is replaced, so text glued to it (a comment,
// a tab and the next word) stays; an "X" or "Y" not followed by a number is left
// alone.
#include "gcode/coordinate_flip.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostic_log.h"
#include "gcode/job_file_lines.h"

namespace jex {

namespace {

struct Replacement {
  size_t at = 0;      // offset of the replaced number in the line
  size_t length = 0;  // bytes replaced
  size_t textLength = 0;
  char text[kFixed4Capacity];
};

// The number after a coordinate letter at `letter`: the text up to the next
// blank, read as a float. Answers the bytes it occupies, 0 when unreadable.
size_t ReadCoordinate(const char* letter, const char* end, float* value) {
  const char* start = letter + 1;
  auto blank = static_cast<const char*>(std::memchr(start, ' ', static_cast<size_t>(end - start)));
  return ParseFloatPrefix(start, blank ? blank : end, value);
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

}  // namespace

size_t flipLine(std::string_view line, float width, char* out) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  Replacement replacements[2];
  int count = 0;

  auto x = static_cast<const char*>(std::memchr(begin, 'X', line.size()));
  const char* searchY = begin;
  if (x) {
    float value;
    if (size_t used = ReadCoordinate(x, end, &value)) {
      Replacement& r = replacements[count++];
      r.at = static_cast<size_t>(x + 1 - begin);
      r.length = used;
      r.textLength = FormatFixed4(width - value, r.text);
    }
    searchY = x + 1;  // Y is looked for in what follows the X
  }
  auto y = static_cast<const char*>(std::memchr(searchY, 'Y', static_cast<size_t>(end - searchY)));
  if (y) {
    float value;
    if (size_t used = ReadCoordinate(y, end, &value)) {
      // The first occurrence of "Y" + the old number in the line is replaced; one
      // before the X can come first (the X's new number holds no "Y").
      const char* at = y;
      if (x) {
        if (const char* earlier = Find(begin, x, std::string_view(y, used + 1))) at = earlier;
      }
      Replacement& r = replacements[count++];
      r.at = static_cast<size_t>(at + 1 - begin);
      r.length = used;
      r.textLength = FormatFixed4(width - value, r.text);
    }
  }
  if (count == 2 && replacements[1].at < replacements[0].at) std::swap(replacements[0], replacements[1]);

  char* o = out;
  size_t from = 0;
  for (int i = 0; i < count; ++i) {
    const Replacement& r = replacements[i];
    std::memcpy(o, begin + from, r.at - from);
    o += r.at - from;
    std::memcpy(o, r.text, r.textLength);
    o += r.textLength;
    from = r.at + r.length;
  }
  std::memcpy(o, begin + from, line.size() - from);
  o += line.size() - from;
  o[0] = '\r';
  o[1] = '\n';
  return static_cast<size_t>(o + 2 - out);
}

int32_t flipXY(int32_t skipLine, int32_t printBedWidth, const char16_t* jobPath) {
  JobRewrite rewrite(jobPath);
  if (!rewrite.pathsFit()) {
    WriteLog("flipXY() the scratch path for '%s' is too long; the job file stays as it was\n", jobPath);
    return -1;
  }
  bool jobOpen = rewrite.openJob();
  bool scratchOpen = rewrite.createScratch();
  if (!jobOpen) {
    std::fputs("Input file failed to open\n", stdout);
    std::fflush(stdout);
    return -1;
  }
  if (!scratchOpen) {
    WriteLog("flipXY() failed to create '%s'; the job file stays as it was\n", rewrite.scratchPath());
    return -1;
  }
  const float width = static_cast<float>(printBedWidth);
  LineReader& reader = rewrite.lines();
  BlockWriter& writer = rewrite.output();
  std::string_view line;
  int64_t number = 0;
  while (reader.next(line)) {
    ++number;
    char* out = writer.reserve(line.size() + kFlipLineExtra);
    if (!out) break;
    if (number < skipLine) {
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      writer.commit(line.size() + 2);
    } else {
      writer.commit(flipLine(line, width, out));
    }
  }
  return rewrite.finish("flipXY") ? 0 : -1;
}

}  // namespace jex
