// The bounded printf-style formatter behind WriteLog and DebugPrint.
#include "base/format.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "platform/system.h"

namespace jex {

namespace {

using format_detail::ArgKind;

// Appends to a bounded buffer, silently dropping what does not fit.
class BufferSink {
 public:
  // One slot is kept for the terminating zero: a capacity of 8 takes 7 characters.
  BufferSink(char16_t* out, size_t capacity) : out_(out), limit_(capacity ? capacity - 1 : 0) {}
  void Put(char16_t c) {
    if (length_ < limit_) out_[length_++] = c;
  }
  bool full() const { return length_ >= limit_; }
  // Put writes no terminator, so the text is complete only after this call. It needs a capacity of
  // at least 1, which FormatInto checks.
  size_t Finish() {
    if (out_) out_[length_] = 0;
    return length_;
  }

 private:
  char16_t* out_;
  size_t limit_;
  size_t length_ = 0;
};

// Appends to a line that grows as it needs.
class LineSink {
 public:
  // Needs no Finish, since LineText keeps its own terminating zero after each character. The line
  // must outlive the sink.
  explicit LineSink(LineText& line) : line_(line) {}
  void Put(char16_t c) { line_.Put(c); }
  bool full() const { return line_.full(); }

 private:
  LineText& line_;
};

template <typename Sink>
void PutAscii(Sink& sink, const char* text, size_t n) {
  // The cast through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) sink.Put(static_cast<unsigned char>(text[i]));
}

template <typename Sink>
void PutWide(Sink& sink, const char16_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) sink.Put(text[i]);
}

// One parsed conversion. A precision of -1 means none was given, which differs from 0: "%.0s"
// prints no text at all.
struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

template <typename Sink>
void Pad(Sink& sink, int count, char16_t c) {
  for (int i = 0; i < count; ++i) sink.Put(c);
}

template <typename Sink>
void PutPadded(Sink& sink, const Spec& spec, const char16_t* text, size_t n) {
  // The width is a minimum and never cuts: width 5 puts three spaces around "ab", in front or,
  // with '-', behind. The zero flag has no effect here.
  int pad = spec.width > static_cast<int>(n) ? spec.width - static_cast<int>(n) : 0;
  if (!spec.left) Pad(sink, pad, u' ');
  PutWide(sink, text, n);
  if (spec.left) Pad(sink, pad, u' ');
}

// Numbers go through snprintf with a rebuilt narrow spec: the digits are ASCII.
template <typename Sink>
void PutNumber(Sink& sink, const Spec& spec, const FormatArg& arg) {
  // The longest spec fits: '%', five flags, ten width digits, a point, ten precision digits, "ll",
  // the conversion and the zero make 31 characters.
  char fmt[32];
  size_t k = 0;
  fmt[k++] = '%';
  if (spec.left) fmt[k++] = '-';
  if (spec.plus) fmt[k++] = '+';
  if (spec.space) fmt[k++] = ' ';
  if (spec.zero) fmt[k++] = '0';
  if (spec.alt) fmt[k++] = '#';
  // The width is written even when it is 0; snprintf then reads it as a zero flag with nothing to
  // fill. "%08X" is rebuilt as "%08llX".
  k += static_cast<size_t>(std::snprintf(fmt + k, sizeof fmt - k, "%d", spec.width));
  if (spec.precision >= 0) k += static_cast<size_t>(std::snprintf(fmt + k, sizeof fmt - k, ".%d", spec.precision));
  char buffer[512];
  int n = 0;
  char c = spec.conversion;
  if (c == 'f' || c == 'e' || c == 'g') {
    fmt[k++] = c;
    fmt[k] = 0;
    n = std::snprintf(buffer, sizeof buffer, fmt, arg.d);
  } else if (c == 'p') {
    n = std::snprintf(buffer, sizeof buffer, "%p", arg.p);
  } else {
    // Integers are stored as 64 bits, so the length prefix is always "ll", whatever the caller's
    // format said.
    fmt[k++] = 'l';
    fmt[k++] = 'l';
    bool isSigned = c == 'd' || c == 'i';
    fmt[k++] = c == 'i' ? 'd' : c;
    fmt[k] = 0;
    uint64_t bits = arg.kind == ArgKind::Pointer ? reinterpret_cast<uintptr_t>(arg.p) : arg.u;
    if (isSigned) {
      long long value = arg.kind == ArgKind::Int ? static_cast<long long>(arg.i) : static_cast<long long>(bits);
      n = std::snprintf(buffer, sizeof buffer, fmt, value);
    } else {
      // A negative int printed with %u or %X shows its 32-bit form, as in C.
      unsigned long long value = bits;
      // Without this, -1 under %X would print sixteen F digits instead of eight. Values below
      // INT32_MIN keep all 64 bits.
      if (arg.kind == ArgKind::Int && arg.i < 0 && arg.i >= INT32_MIN) value = static_cast<uint32_t>(arg.i);
      n = std::snprintf(buffer, sizeof buffer, fmt, value);
    }
  }
  if (n < 0) return;
  // snprintf answers the length it wanted, not what it wrote, so a number longer than the buffer
  // is cut to 511 characters.
  size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  PutAscii(sink, buffer, length);
}

template <typename Sink>
void PutText(Sink& sink, const Spec& spec, const FormatArg& arg) {
  const void* data = arg.text.data;
  if (!data) {
    static const char16_t kNull[] = u"(null)";
    PutPadded(sink, spec, kNull, 6);
    return;
  }
  size_t length = arg.text.length;
  if (arg.kind == ArgKind::Wide) {
    auto text = static_cast<const char16_t*>(data);
    // SIZE_MAX marks text given as a pointer or array, measured here up to its zero. The scan
    // ignores the precision, so such text must be terminated even under "%.3s".
    if (length == SIZE_MAX) {
      length = 0;
      while (text[length]) ++length;
    }
    if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length) length = static_cast<size_t>(spec.precision);
    PutPadded(sink, spec, text, length);
  } else {
    auto text = static_cast<const char*>(data);
    if (length == SIZE_MAX) {
      length = 0;
      while (text[length]) ++length;
    }
    if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length) length = static_cast<size_t>(spec.precision);
    // The precision has already counted 8-bit characters; the width is applied to the converted
    // text and counts wide ones.
    std::u16string wide = platform::NarrowToWideLenient(text, length);
    PutPadded(sink, spec, wide.data(), wide.size());
  }
}

template <typename Sink>
void FormatWith(Sink& sink, std::string_view f, const FormatArg* args, size_t count) {
  size_t used = 0;
  // Stops as soon as the sink is full, so the arguments left over are not even formatted.
  for (size_t i = 0; i < f.size() && !sink.full(); ++i) {
    char c = f[i];
    if (c != '%') {
      sink.Put(static_cast<unsigned char>(c));
      continue;
    }
    ++i;
    if (i >= f.size()) break;
    if (f[i] == '%') {
      sink.Put(u'%');
      continue;
    }
    Spec spec;
    // A '0' is a flag only ahead of the width: "%08X" gives the zero flag and width 8, while
    // "%10d" gives width 10 and no flag.
    for (; i < f.size(); ++i) {
      if (f[i] == '-') spec.left = true;
      else if (f[i] == '+') spec.plus = true;
      else if (f[i] == ' ') spec.space = true;
      else if (f[i] == '0') spec.zero = true;
      else if (f[i] == '#') spec.alt = true;
      else break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') spec.width = spec.width * 10 + (f[i++] - '0');
    if (i < f.size() && f[i] == '.') {
      // A point without digits means precision 0, as in printf.
      spec.precision = 0;
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') spec.precision = spec.precision * 10 + (f[i++] - '0');
    }
    while (i < f.size() && (f[i] == 'l' || f[i] == 'w' || f[i] == 'h' || f[i] == 'z' || f[i] == 'I')) ++i;
    // A format that ends inside a conversion, or has more conversions than arguments, ends the
    // text here. FormatString rejects both at compile time, but callers that pass a plain
    // string_view do not get that check.
    if (i >= f.size() || used >= count) break;
    spec.conversion = f[i];
    const FormatArg& arg = args[used++];
    if (spec.conversion == 's' || spec.conversion == 'S') {
      PutText(sink, spec, arg);
    } else if (spec.conversion == 'c') {
      // The value is cut to one UTF-16 unit.
      char16_t ch = static_cast<char16_t>(arg.kind == ArgKind::Int ? arg.i : static_cast<int64_t>(arg.u));
      PutPadded(sink, spec, &ch, 1);
    } else {
      PutNumber(sink, spec, arg);
    }
  }
}

}  // namespace

size_t FormatInto(char16_t* out, size_t capacity, std::string_view format, const FormatArg* args, size_t count) {
  if (!out || capacity == 0) return 0;
  BufferSink sink(out, capacity);
  FormatWith(sink, format, args, count);
  return sink.Finish();
}

size_t FormatAppend(LineText& out, std::string_view format, const FormatArg* args, size_t count) {
  LineSink sink(out);
  FormatWith(sink, format, args, count);
  // The length includes what the line held before the call, so WriteLogLine subtracts its prefix
  // room to get the message length.
  return out.size();
}

// Put calls this when the next character and its zero no longer fit, first at 255 characters in
// the inline buffer of 256.
void LineText::Grow() {
  // Doubling keeps the copies few; the limit caps the allocation. Without the
  // memory for more, the line ends where it is: a log line must never throw.
  size_t capacity = capacity_ * 2;
  // The extra slot is for the zero. A log line has a limit of 32785, so its capacity doubles from
  // 256 to 32768 and then stops at 32786 rather than 65536.
  if (capacity > limit_ + 1) capacity = limit_ + 1;
  std::unique_ptr<char16_t[]> bigger(new (std::nothrow) char16_t[capacity]);
  if (!bigger) {
    // Lowering the limit to the present size makes full() true, so Put drops the rest and the
    // formatter stops.
    limit_ = size_;
    return;
  }
  // Copies the terminating zero too, and must come before the move below, which frees the old heap
  // block that data_ may still point into.
  std::copy(data_, data_ + size_ + 1, bigger.get());
  heap_ = std::move(bigger);
  data_ = heap_.get();
  capacity_ = capacity;
}

std::u16string FormatToString(size_t limit, std::string_view format, const FormatArg* args, size_t count) {
  // The whole limit is allocated up front and trimmed afterwards, so a large limit costs its full
  // size even for a short text.
  std::u16string out(limit + 1, u'\0');
  size_t n = FormatInto(out.data(), limit + 1, format, args, count);
  out.resize(n);
  return out;
}

}  // namespace jex
