#pragma once
// The last error code ("E" and a digit) the firmware sent during one printer's
// upload. The upload writes it and Query reads it on another thread; the text is
// short, so a small lock keeps each read and write whole.
#include <mutex>
#include <string>
#include <string_view>

namespace jex {

class FirmwareErrorText {
 public:
  void assign(std::string_view code) {
    std::lock_guard<std::mutex> hold(lock_);
    text_.assign(code);
  }
  std::string text() const {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }
  bool equals(std::string_view code) const {
    std::lock_guard<std::mutex> hold(lock_);
    return text_ == code;
  }

 private:
  mutable std::mutex lock_;
  std::string text_;
};

}  // namespace jex
