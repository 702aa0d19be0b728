#pragma once
// printf-style formatting into bounded wide buffers for the diagnostic messages.
// Formats are narrow literals; "%s" and "%ws" take wide text, "%S" takes 8-bit
// text, and %d %i %u %x %X %c %f with flags, width and precision take numbers.
// The format is checked against the argument types at compile time, so a
// mismatch is a build error rather than undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace jex {

namespace format_detail {

enum class ArgKind : uint8_t { Int, Unsigned, Double, Wide, Narrow, Pointer };

template <typename T>
consteval ArgKind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) return ArgKind::Int;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) return ArgKind::Int;
  else if constexpr (std::is_integral_v<U>) return ArgKind::Unsigned;
  else if constexpr (std::is_enum_v<U>) return ArgKind::Int;
  else if constexpr (std::is_floating_point_v<U>) return ArgKind::Double;
  else if constexpr (std::is_same_v<U, const char16_t*> || std::is_same_v<U, char16_t*> ||
                     std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view> ||
                     (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char16_t>))
    return ArgKind::Wide;
  else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*> ||
                     std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                     (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>))
    return ArgKind::Narrow;
  else if constexpr (std::is_pointer_v<U>) return ArgKind::Pointer;
  else static_assert(sizeof(U) == 0, "type cannot be formatted");
}

// Does conversion `c` (with the 'w' or 'l' length prefix seen) accept `kind`?
consteval bool Accepts(char c, bool wide, ArgKind kind) {
  switch (c) {
    case 'd': case 'i': case 'c':
      return kind == ArgKind::Int || kind == ArgKind::Unsigned;
    case 'u': case 'x': case 'X': case 'o':
      return kind == ArgKind::Int || kind == ArgKind::Unsigned || kind == ArgKind::Pointer;
    case 'f': case 'e': case 'g':
      return kind == ArgKind::Double;
    case 's':
      return kind == ArgKind::Wide;
    case 'S':
      return kind == ArgKind::Narrow;
    case 'p':
      return kind == ArgKind::Pointer;
    default:
      return false;
  }
}

// Walks the format; answers the number of conversions consumed, or -1 when a
// conversion is malformed or does not match its argument.
consteval int Check(std::string_view f, const ArgKind* kinds, int count) {
  int used = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '0' || f[i] == '#')) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    bool wide = false;
    while (i < f.size() && (f[i] == 'l' || f[i] == 'w' || f[i] == 'h' || f[i] == 'z' || f[i] == 'I')) {
      if (f[i] == 'w' || f[i] == 'l') wide = true;
      ++i;
    }
    if (i >= f.size() || used >= count || !Accepts(f[i], wide, kinds[used])) return -1;
    ++used;
  }
  return used;
}

void FormatError();  // never defined: calling it at compile time fails the build

}  // namespace format_detail

template <typename... Args>
class FormatString {
 public:
  template <size_t N>
  consteval FormatString(const char (&text)[N]) : text_(text, N - 1) {
    constexpr format_detail::ArgKind kinds[sizeof...(Args) + 1] = {format_detail::KindOf<Args>()...,
                                                                   format_detail::ArgKind::Int};
    if (format_detail::Check(text_, kinds, sizeof...(Args)) != static_cast<int>(sizeof...(Args)))
      format_detail::FormatError();
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// One formatting argument after type erasure.
struct FormatArg {
  format_detail::ArgKind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    struct {
      const void* data;
      size_t length;  // SIZE_MAX: zero-terminated
    } text;
    const void* p;
  };
};

template <typename T>
FormatArg MakeFormatArg(const T& value) {
  using U = std::remove_cvref_t<T>;
  FormatArg a{};
  constexpr auto kind = format_detail::KindOf<T>();
  a.kind = kind;
  if constexpr (kind == format_detail::ArgKind::Int) a.i = static_cast<int64_t>(value);
  else if constexpr (kind == format_detail::ArgKind::Unsigned) a.u = static_cast<uint64_t>(value);
  else if constexpr (kind == format_detail::ArgKind::Double) a.d = static_cast<double>(value);
  else if constexpr (kind == format_detail::ArgKind::Pointer) a.p = static_cast<const void*>(value);
  else if constexpr (std::is_array_v<U> || std::is_pointer_v<U>) a.text = {value, SIZE_MAX};
  else a.text = {value.data(), value.size()};
  return a;
}

// Formats into `out` (capacity `capacity` characters, at least 1): the text is cut
// to capacity - 1 characters and always terminated. Answers the length written.
size_t FormatInto(char16_t* out, size_t capacity, std::string_view format, const FormatArg* args,
                  size_t count);

template <typename... Args>
size_t FormatWide(char16_t* out, size_t capacity, FormatString<std::type_identity_t<Args>...> format,
                  const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg{}};
  return FormatInto(out, capacity, format.text(), list, sizeof...(Args));
}

// A line of wide text built in place: a line of up to kInlineCharacters needs
// no heap; a longer one moves to the heap, growing as it needs, up to `limit`
// characters, beyond which characters are dropped (as they are when the heap
// has no room for more). It is always followed by a terminating zero.
class LineText {
 public:
  static constexpr size_t kInlineCharacters = 256;

  explicit LineText(size_t limit) : limit_(limit) { inline_[0] = 0; }
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  void Put(char16_t c) {
    if (size_ + 1 >= capacity_ && size_ < limit_) Grow();
    if (size_ >= limit_) return;
    data_[size_++] = c;
    data_[size_] = 0;
  }
  bool full() const { return size_ >= limit_; }
  size_t size() const { return size_; }
  char16_t* data() { return data_; }
  const char16_t* data() const { return data_; }

 private:
  void Grow();

  size_t limit_;
  size_t size_ = 0;
  size_t capacity_ = kInlineCharacters;
  std::unique_ptr<char16_t[]> heap_;
  char16_t inline_[kInlineCharacters];
  char16_t* data_ = inline_;
};

// Formats onto the end of `out`; answers the length of `out` afterwards.
size_t FormatAppend(LineText& out, std::string_view format, const FormatArg* args, size_t count);

// The same into a string, bounded to `limit` characters.
std::u16string FormatToString(size_t limit, std::string_view format, const FormatArg* args, size_t count);

template <typename... Args>
std::u16string Format(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg{}};
  return FormatToString(32767, format.text(), list, sizeof...(Args));
}

}  // namespace jex
