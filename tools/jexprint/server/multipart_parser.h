#pragma once
// A multipart/form-data body read as it arrives, in pieces of any size: each
// part's headers are collected (they are small and limited), its content is
// handed on in pieces as it streams past, never held whole. A delimiter may
// be split across any two pieces. What comes before the first delimiter and
// after the closing one is ignored, as RFC 2046 says.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace jexprint::server {

struct MultipartPart {
  std::string name;         // Content-Disposition's name
  std::string filename;     // Content-Disposition's filename, empty without one
  bool hasFilename = false;
  std::string contentType;  // the part's Content-Type, empty without one
};

// What the parser reports; each returns false to stop the parse (the
// callback's owner then knows why).
struct MultipartEvents {
  std::function<bool(const MultipartPart&)> partBegins;
  std::function<bool(const char* data, std::size_t length)> partData;
  std::function<bool()> partEnds;
};

class MultipartParser {
 public:
  // The largest header block of one part.
  static constexpr std::size_t kMaxPartHeaderBytes = 8192;

  MultipartParser(std::string_view boundary, MultipartEvents events);

  // False once the body is malformed or a callback stopped the parse; the
  // rest is then ignored. `stopped()` tells the two apart.
  bool Feed(const char* data, std::size_t length);
  // At the end of the body: whether the closing delimiter was seen.
  bool Finish() const { return state_ == State::Epilogue; }
  bool failed() const { return state_ == State::Failed; }
  // A callback returned false (not a malformed body).
  bool stopped() const { return stopped_; }
  const std::string& error() const { return error_; }

 private:
  enum class State { Preamble, Data, AfterDelimiter, Padding, Headers, Epilogue, Failed };

  // Each consumes from the front of `data` and returns how much it used.
  std::size_t ScanForDelimiter(const char* data, std::size_t length);
  std::size_t AfterDelimiter(const char* data, std::size_t length);
  std::size_t Padding(const char* data, std::size_t length);
  std::size_t Headers(const char* data, std::size_t length);
  // Content bytes of the current part (dropped in the preamble).
  bool Emit(const char* data, std::size_t length);
  bool BeginPart();
  void Fail(std::string why);
  bool Stop();

  const std::string delimiter_;  // "\r\n--" + boundary
  MultipartEvents events_;
  State state_ = State::Preamble;
  // Bytes at the end of the last piece that may begin a delimiter: the
  // longest tail of it that is a start of the delimiter.
  std::string held_;
  std::string small_;  // the bytes after a delimiter ("--" or padding and CRLF)
  std::string headers_;
  bool inPart_ = false;
  bool stopped_ = false;
  std::string error_;
};

// The boundary parameter of a multipart/form-data Content-Type, quoted (as
// Cura sends it) or not; empty when the type is not multipart/form-data or
// names no usable boundary.
std::string MultipartBoundary(std::string_view contentType);
// Whether the Content-Type is multipart/form-data at all.
bool IsMultipartFormData(std::string_view contentType);

}  // namespace jexprint::server
