#pragma once
// What the device tests share: a log file to read the messages back from, and a
// serial backend that passes every call to the real one unless a test makes a
// call fail.
#include <string>

#include "base/diagnostic_log.h"
#include "platform/serial.h"
#include "support/pass_through_serial.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex::test {

class LogCapture {
 public:
  LogCapture() {
    ResetDiagnosticLogForTesting();
    std::u16string path = U16(dir_.File("driver.log"));
    opened_ = OpenLogFile(path.c_str());
  }
  ~LogCapture() { ResetDiagnosticLogForTesting(); }
  bool opened() const { return opened_; }
  // The messages so far, without the file's byte-order mark.
  std::string Text() const { return Utf16LeToUtf8(ReadTextFile(dir_.File("driver.log"))); }

 private:
  TempDir dir_;
  bool opened_ = false;
};

// Counts the calls and fails those a test chose, with the code it chose.
class DelegatingSerial : public PassThroughSerial {
 public:
  DelegatingSerial() { platform::SetSerialApiForTesting(this); }
  ~DelegatingSerial() override { platform::SetSerialApiForTesting(nullptr); }

  int opens = 0;
  bool lastOpenOverlapped = false;
  uint32_t failSetCommState = 0;
  uint32_t failGetCommTimeouts = 0;
  uint32_t failSetCommTimeouts = 0;
  bool haveTimeouts = false;
  platform::Timeouts reportedTimeouts;  // what GetCommTimeouts answers when haveTimeouts
  platform::Timeouts setTimeouts;       // what SetCommTimeouts was last given
  platform::LineSettings setLine;       // what SetCommState was last given
  int closes = 0;

  platform::Handle OpenPort(const char16_t* path, bool overlapped) override {
    ++opens;
    lastOpenOverlapped = overlapped;
    return native.OpenPort(path, overlapped);
  }
  bool SetCommState(platform::Handle port, const platform::LineSettings& s) override {
    setLine = s;
    if (failSetCommState) return Fail(failSetCommState);
    return native.SetCommState(port, s);
  }
  bool GetCommTimeouts(platform::Handle port, platform::Timeouts* t) override {
    if (failGetCommTimeouts) return Fail(failGetCommTimeouts);
    if (haveTimeouts) {
      *t = reportedTimeouts;
      return true;
    }
    return native.GetCommTimeouts(port, t);
  }
  bool SetCommTimeouts(platform::Handle port, const platform::Timeouts& t) override {
    setTimeouts = t;
    if (failSetCommTimeouts) return Fail(failSetCommTimeouts);
    return native.SetCommTimeouts(port, t);
  }
  bool CloseHandle(platform::Handle h) override {
    ++closes;
    return native.CloseHandle(h);
  }

 private:
  static bool Fail(uint32_t code) {
    platform::SetLastError(code);
    return false;
  }
};

}  // namespace jex::test
