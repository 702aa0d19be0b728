/*
 * Forwards serial, event, wait and clock calls unchanged to the backend that NativeSerial returns.
 * A derived double replaces single calls and reaches the real ones through the native member.
 * Replacing one call leaves the others native, so calls that share a handle or an Overlapped have
 * to be kept consistent by the derived class.
 */
#pragma once
// A serial double that hands every call to the native backend; a test derives
// from it and overrides only the calls it counts, fails or skips.
#include "platform/serial.h"

namespace jex::test {

class PassThroughSerial : public platform::SerialApi {
 public:
  // Bound once when the double is built; an override calls through it to do the real work after
  // counting or checking.
  platform::SerialApi& native = platform::NativeSerial();

  platform::Handle OpenPort(const char16_t* path, bool overlapped) override {
    return native.OpenPort(path, overlapped);
  }
  bool GetCommState(platform::Handle port, platform::LineSettings* s) override { return native.GetCommState(port, s); }
  bool SetCommState(platform::Handle port, const platform::LineSettings& s) override {
    return native.SetCommState(port, s);
  }
  bool GetCommTimeouts(platform::Handle port, platform::Timeouts* t) override { return native.GetCommTimeouts(port, t); }
  bool SetCommTimeouts(platform::Handle port, const platform::Timeouts& t) override {
    return native.SetCommTimeouts(port, t);
  }
  // A transfer begun with an Overlapped is finished or cancelled through the same Overlapped, so a
  // double that skips this call must also answer GetOverlappedResult for it.
  bool Write(platform::Handle port, const void* d, uint32_t n, uint32_t* w, platform::Overlapped* o) override {
    return native.Write(port, d, n, w, o);
  }
  bool Read(platform::Handle port, void* b, uint32_t n, uint32_t* r, platform::Overlapped* o) override {
    return native.Read(port, b, n, r, o);
  }
  bool GetOverlappedResult(platform::Handle port, platform::Overlapped* o, uint32_t* t, bool wait) override {
    return native.GetOverlappedResult(port, o, t, wait);
  }
  bool CancelIo(platform::Handle port, platform::Overlapped* o) override { return native.CancelIo(port, o); }
  // The handle belongs to the native backend. A double that makes up its own must override the
  // set, reset, wait and close calls too.
  platform::Handle CreateEvent(bool manual, bool signalled) override { return native.CreateEvent(manual, signalled); }
  bool SetEvent(platform::Handle e) override { return native.SetEvent(e); }
  bool ResetEvent(platform::Handle e) override { return native.ResetEvent(e); }
  uint32_t WaitForMultiple(uint32_t c, const platform::Handle* e, uint32_t ms) override {
    return native.WaitForMultiple(c, e, ms);
  }
  uint32_t WaitForSingle(platform::Handle e, uint32_t ms) override { return native.WaitForSingle(e, ms); }
  bool CloseHandle(platform::Handle h) override { return native.CloseHandle(h); }
  // TickCount stays on the native clock, so an override that skips the sleep does not move time
  // forward.
  void Sleep(uint32_t ms) override { native.Sleep(ms); }
  uint32_t HandleValue(platform::Handle h) override { return native.HandleValue(h); }
  uint64_t TickCount() override { return native.TickCount(); }
};

}  // namespace jex::test
