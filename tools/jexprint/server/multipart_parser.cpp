/*
 * Cuts a form-data body into parts with a state machine that is fed piece by piece. Feed gives the
 * unread bytes to the function for the current state, which says how many it used:
 * ScanForDelimiter looks for the delimiter, AfterDelimiter and Padding read the rest of its line,
 * and Headers collects a part's header block. BeginPart parses that block and returns the machine
 * to scanning content. Bytes that may belong to an unfinished delimiter wait in held_ between
 * calls. The free functions at the end read the request's own Content-Type with the splitter that
 * also serves the part headers.
 */
#include "multipart_parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace jexprint::server {

namespace {

// Padding allowed between a delimiter and its line end (RFC 2046's LWSP).
constexpr std::size_t kMaxPadding = 256;
// MultipartBoundary treats a longer boundary as none, so a delimiter built from its result has at
// most 4 + 200 = 204 bytes.
constexpr std::size_t kMaxBoundary = 200;

// ASCII letters only, whatever the locale; bytes from 0x80 up pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The name is a view into the text that was split, so a Parameter must not outlive that text; the
// value is a copy.
struct Parameter {
  std::string_view name;
  std::string value;
};

// Splits "type; a=b; c="d; e"" into its type and parameters. A quoted value
// ends at the next quote: browsers and slicers do not escape backslashes in
// file names ("C:\jobs\part.gcode"), so a backslash is a character like any
// other.
std::string_view SplitParameters(std::string_view text, std::vector<Parameter>& parameters) {
  const std::size_t semicolon = text.find(';');
  const std::string_view type = Trim(text.substr(0, semicolon));
  std::size_t at = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ';')) ++at;
    const std::size_t equals = text.find('=', at);
    const std::size_t nextSemicolon = text.find(';', at);
    // An item without a value is skipped: in "a; b=c", read from the a, the semicolon comes before
    // the '=', which belongs to b.
    if (equals == std::string_view::npos || (nextSemicolon != std::string_view::npos && nextSemicolon < equals)) {
      at = nextSemicolon == std::string_view::npos ? text.size() : nextSemicolon + 1;
      continue;
    }
    Parameter parameter{Trim(text.substr(at, equals - at)), {}};
    at = equals + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '"') {
      // A quoted value goes by its closing quote alone, because nextSemicolon may lie inside the
      // quotes: name="a;b" gives a;b. Without a closing quote the value runs to the end of the
      // text.
      const std::size_t close = text.find('"', at + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      parameter.value = std::string(text.substr(at + 1, end - at - 1));
      at = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      const std::size_t end = nextSemicolon == std::string_view::npos ? text.size() : nextSemicolon;
      parameter.value = std::string(Trim(text.substr(at, end - at)));
      at = end;
    }
    parameters.push_back(std::move(parameter));
  }
  return type;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 5987's ext-value, "UTF-8''name%20here"; empty when it is not one.
std::string ExtendedValue(std::string_view value) {
  const std::size_t quote = value.find("''");
  if (quote == std::string_view::npos || !SameText(value.substr(0, quote), "utf-8")) return {};
  std::string out;
  for (std::size_t i = quote + 2; i < value.size(); ++i) {
    // Two hex digits must follow the '%': "%20" gives 2 * 16 + 0 = 32, a space. A '%' without them
    // is kept as a plain character.
    if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 && HexValue(value[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2])));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

MultipartPart ParsePartHeaders(std::string_view block) {
  MultipartPart part;
  while (!block.empty()) {
    const std::size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
    const std::size_t colon = line.find(':');
    // The empty line that ends the block has no colon either, so it is passed over here.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameText(name, "Content-Type")) {
      part.contentType = std::string(value);
    } else if (SameText(name, "Content-Disposition")) {
      std::vector<Parameter> parameters;
      SplitParameters(value, parameters);
      for (const Parameter& parameter : parameters) {
        if (SameText(parameter.name, "name")) {
          part.name = parameter.value;
        } else if (SameText(parameter.name, "filename") && !part.hasFilename) {
          part.filename = parameter.value;
          part.hasFilename = true;
        } else if (SameText(parameter.name, "filename*")) {
          // A filename* that decodes replaces a plain filename read before it, and hasFilename
          // then keeps a later plain one from replacing it, so the order of the two does not
          // matter. One that does not decode leaves the plain name in place.
          if (std::string decoded = ExtendedValue(parameter.value); !decoded.empty()) {
            part.filename = std::move(decoded);
            part.hasFilename = true;
          }
        }
      }
    }
  }
  return part;
}

}  // namespace

// All three callbacks must be set: they are called without a test, and an empty std::function
// throws.
MultipartParser::MultipartParser(std::string_view boundary, MultipartEvents events)
    : delimiter_("\r\n--" + std::string(boundary)), events_(std::move(events)) {
  // The first delimiter may open the body without a line end before it:
  // the body is read as if one came first.
  held_ = "\r\n";
}

void MultipartParser::Fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
}

// Returns false so that a caller can write "callback() || Stop()" and pass the refusal on in one
// expression.
bool MultipartParser::Stop() {
  stopped_ = true;
  Fail("stopped by its receiver");
  return false;
}

bool MultipartParser::Emit(const char* data, std::size_t length) {
  // Bytes of the preamble count as a success, and partData is not called for an empty piece.
  if (state_ != State::Data || length == 0) return true;
  return events_.partData(data, length) || Stop();
}

bool MultipartParser::Feed(const char* data, std::size_t length) {
  // A step may use 0 bytes, when ScanForDelimiter has just let go of its held bytes; the next turn
  // then scans the same data with held_ empty.
  while (length > 0 && state_ != State::Epilogue && state_ != State::Failed) {
    std::size_t used = 0;
    switch (state_) {
      case State::Preamble:
      case State::Data: used = ScanForDelimiter(data, length); break;
      case State::AfterDelimiter: used = AfterDelimiter(data, length); break;
      case State::Padding: used = Padding(data, length); break;
      case State::Headers: used = Headers(data, length); break;
      default: break;
    }
    data += used;
    length -= used;
  }
  return state_ != State::Failed;
}

std::size_t MultipartParser::ScanForDelimiter(const char* data, std::size_t length) {
  const std::size_t size = delimiter_.size();
  const auto found = [&](const char* content, std::size_t contentLength) {
    // The content goes out before the state changes, because Emit hands bytes on only in the Data
    // state. If partData refuses, partEnds is not called.
    if (!Emit(content, contentLength)) return false;
    if (inPart_) {
      inPart_ = false;
      if (!events_.partEnds()) return Stop();
    }
    state_ = State::AfterDelimiter;
    small_.clear();
    return true;
  };
  if (!held_.empty()) {
    // Whether the held bytes and the start of this piece make a delimiter.
    const std::size_t take = std::min(length, size);
    std::string window = held_;
    window.append(data, take);
    const std::size_t at = window.find(delimiter_);
    if (at != std::string::npos) {
      // Counts only the bytes taken from this piece. With the delimiter "\r\n--B" (5 bytes),
      // "\r\n" held and "--B" arriving, at is 0 and used is 0 + 5 - 2 = 3.
      const std::size_t used = at + size - held_.size();
      held_.clear();
      // The result can be ignored: a refusal has set the state to Failed, which ends the loop in
      // Feed.
      found(window.data(), at);
      return used;
    }
    if (take < length) {
      // A delimiter that began in the held bytes would lie within the
      // window: none did, so they are content.
      const std::string content = std::move(held_);
      // A moved-from string need not be empty. It has to be here, or the next call would take this
      // branch again and use 0 bytes without end.
      held_.clear();
      Emit(content.data(), content.size());
      return 0;
    }
    // The whole piece is in the window: it becomes what is held.
    held_.clear();
    std::size_t keep = 0;
    for (std::size_t i = window.size() > size - 1 ? window.size() - (size - 1) : 0; i < window.size(); ++i)
      if (window[i] == '\r' && window.compare(i, std::string::npos, delimiter_, 0, window.size() - i) == 0) {
        keep = window.size() - i;
        break;
      }
    // What is still held when the body ends is never handed on; no closing delimiter was seen
    // then, so Finish() is false.
    if (Emit(window.data(), window.size() - keep)) held_ = window.substr(window.size() - keep);
    return length;
  }
  // With nothing held the piece is searched where it lies, without a copy.
  if (const void* hit = memmem(data, length, delimiter_.data(), size)) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    found(data, at);
    return at + size;
  }
  // The longest tail of the piece that is a start of the delimiter is held
  // back: the next piece may complete it.
  std::size_t keep = 0;
  // At most size - 1 bytes can be an unfinished delimiter, and the first match from the left is
  // the longest. With "\r\n--B" and the piece "abc\r\n-", the search starts at index 2 and matches
  // at 3: "abc" goes out and 3 bytes are held.
  for (std::size_t i = length > size - 1 ? length - (size - 1) : 0; i < length; ++i)
    if (data[i] == '\r' && std::memcmp(data + i, delimiter_.data(), length - i) == 0) {
      keep = length - i;
      break;
    }
  if (Emit(data, length - keep)) held_.assign(data + length - keep, keep);
  return length;
}

std::size_t MultipartParser::AfterDelimiter(const char* data, std::size_t length) {
  // "--" closes the body; anything else is padding and a line end.
  const char c = data[0];
  if (small_.empty() && c == '-') {
    small_ = "-";
    return 1;
  }
  // The two dashes may come in different pieces, so small_ remembers the first.
  if (small_ == "-") {
    if (c != '-') {
      Fail("a delimiter is followed by a single '-'");
      return 1;
    }
    state_ = State::Epilogue;
    return 1;
  }
  state_ = State::Padding;
  small_.clear();
  // The byte looked at is not used up: Padding reads it again as the first of the line's rest.
  return Padding(data, length);
}

std::size_t MultipartParser::Padding(const char* data, std::size_t length) {
  std::size_t used = 0;
  while (used < length) {
    const char c = data[used++];
    // small_ holds either the padding so far or, once a CR has come, just that CR, so a line end
    // split between two pieces is still recognised.
    if (small_ == "\r") {
      if (c != '\n') {
        Fail("a delimiter's line does not end in CRLF");
        return used;
      }
      state_ = State::Headers;
      headers_.clear();
      return used;
    }
    if (c == '\r') {
      small_ = "\r";
    } else if ((c == ' ' || c == '\t') && small_.size() < kMaxPadding) {
      small_ += c;
    } else {
      Fail("a delimiter is followed by something other than its line end");
      return used;
    }
  }
  return used;
}

std::size_t MultipartParser::Headers(const char* data, std::size_t length) {
  const std::size_t before = headers_.size();
  // The subtraction cannot wrap: a buffer over kMaxPartHeaderBytes without its end has already
  // failed the parse.
  const std::size_t take = std::min(length, kMaxPartHeaderBytes + 4 - before);
  headers_.append(data, take);
  std::size_t end = std::string::npos;
  if (headers_.size() >= 2 && headers_.compare(0, 2, "\r\n") == 0) {
    // Starting 3 bytes back finds a blank line whose 4 bytes are split between the last piece and
    // this one.
    end = 2;  // a part without headers
  } else if (const std::size_t at = headers_.find("\r\n\r\n", before >= 3 ? before - 3 : 0); at != std::string::npos) {
    end = at + 4;
  }
  if (end == std::string::npos) {
    if (headers_.size() > kMaxPartHeaderBytes) Fail("a part's headers are too long");
    return take;
  }
  headers_.resize(end);
  // Bytes after the blank line are left for the content scan. If 10 bytes were there before and
  // the block ends at 14, used is 4, however many were appended.
  const std::size_t used = end - before;
  BeginPart();
  return used;
}

bool MultipartParser::BeginPart() {
  const MultipartPart part = ParsePartHeaders(headers_);
  headers_.clear();
  // Set before the callback, so that the Failed state from Stop() is not overwritten. The part is
  // a local, and the reference passed to partBegins ends with this call.
  state_ = State::Data;
  inPart_ = true;
  return events_.partBegins(part) || Stop();
}

bool IsMultipartFormData(std::string_view contentType) {
  std::vector<Parameter> parameters;
  return SameText(SplitParameters(contentType, parameters), "multipart/form-data");
}

std::string MultipartBoundary(std::string_view contentType) {
  std::vector<Parameter> parameters;
  if (!SameText(SplitParameters(contentType, parameters), "multipart/form-data")) return {};
  for (const Parameter& parameter : parameters) {
    // The first boundary parameter decides; if it is unusable, a later one is not tried.
    if (!SameText(parameter.name, "boundary")) continue;
    const std::string& boundary = parameter.value;
    if (boundary.empty() || boundary.size() > kMaxBoundary) return {};
    for (const char c : boundary)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    return boundary;
  }
  return {};
}

}  // namespace jexprint::server
