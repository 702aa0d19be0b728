/*
 * Picks the streams a command writes to and, for JSON, sums up the run at its end. The constructor
 * puts a discarding buffer behind the text for people and a copying one in front of the error
 * stream, and a command gets both through streams(). Finish reads the kept error text, so it has
 * to come after the command's last error message.
 */
#include "output_mode.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "hresult_text.h"

namespace jexprint {

// Reports success for whatever it is given, so that the stream on top never goes into a failed
// state.
class OutputMode::Discard : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Writes through to the real stream and keeps what passed.
class OutputMode::KeepCopy : public std::streambuf {
 public:
  explicit KeepCopy(std::ostream& target) : target_(target) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    text_.push_back(c);
    target_.put(c);
    return ch;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    text_.append(data, static_cast<std::size_t>(count));
    target_.write(data, count);
    return count;
  }
  int sync() override {
    target_.flush();
    return 0;
  }

 private:
  std::ostream& target_;
  std::string text_;
};

// The initializers read members set before them, so the header must keep declaring each buffer
// ahead of its stream and streams_ last. JSON lines go to the real output, which the command
// itself no longer gets.
OutputMode::OutputMode(Streams given, bool quiet, bool json)
    : discardBuffer_(quiet || json ? std::make_unique<Discard>() : nullptr),
      discard_(discardBuffer_ ? std::make_unique<std::ostream>(discardBuffer_.get()) : nullptr),
      errorBuffer_(json ? std::make_unique<KeepCopy>(given.err) : nullptr),
      errors_(errorBuffer_ ? std::make_unique<std::ostream>(errorBuffer_.get()) : nullptr),
      json_(json ? std::make_unique<JsonLines>(given.out) : nullptr),
      streams_{discard_ ? *discard_ : given.out, errors_ ? *errors_ : given.err, given.interactive && !quiet && !json,
               json_.get(), given.in} {}

OutputMode::~OutputMode() = default;

int OutputMode::Finish(int exitCode) {
  if (!json_) return exitCode;
  errors_->flush();
  nlohmann::json exit = {{"event", "exit"}, {"code", exitCode}, {"meaning", ExitCodeMeaning(exitCode)}};
  // The messages without the program's name in front of each.
  std::string errors;
  // Empty lines are dropped and the rest joined: "jexprint: a", an empty line and "jexprint: b"
  // become "a\nb". A last line without a newline counts too.
  for (std::size_t start = 0; start < errorBuffer_->text().size();) {
    std::size_t end = errorBuffer_->text().find('\n', start);
    if (end == std::string::npos) end = errorBuffer_->text().size();
    std::string line = errorBuffer_->text().substr(start, end - start);
    if (line.rfind("jexprint: ", 0) == 0) line.erase(0, 10);
    if (!line.empty()) errors += (errors.empty() ? "" : "\n") + line;
    start = end + 1;
  }
  if (!errors.empty()) exit["error"] = errors;
  json_->Emit(exit);
  return exitCode;
}

}  // namespace jexprint
