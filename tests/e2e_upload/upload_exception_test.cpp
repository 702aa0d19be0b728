// An exception in the middle of an upload (an allocation that fails inside a
// wait) must not leave an overlapped read or write on the port: the transfer's
// records and buffers go with it, and a later Cleanup that closes the port would
// complete the operation into them (AddressSanitizer reports that as a
// stack-use-after-scope). Through the exports, on the real serial backend and
// the virtual printer, with the failure injected through the serial seam.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <set>
#include <string>

#include "api/hresult.h"
#include "platform/error_codes.h"
#include "platform/serial.h"
#include "support/pass_through_serial.h"
#include "upload_e2e.h"

namespace jex {
namespace {

using test::OpenPrinter;
using test::PrinterRig;

// The real backend, with a record of the overlapped operations that have been
// started and not yet collected, and a wait that throws std::bad_alloc once the
// upload is under way with a read in flight.
class ThrowingWait : public test::PassThroughSerial {
 public:
  bool Write(platform::Handle port, const void* d, uint32_t n, uint32_t* w, platform::Overlapped* o) override {
    const bool ok = native.Write(port, d, n, w, o);
    const uint32_t code = platform::GetLastError();
    if (o) {
      std::lock_guard<std::mutex> hold(mutex_);
      ++overlappedWrites_;
      Track(o, !ok && code == platform::kErrorIoPending);
    }
    platform::SetLastError(code);
    return ok;
  }
  bool Read(platform::Handle port, void* b, uint32_t n, uint32_t* r, platform::Overlapped* o) override {
    const bool ok = native.Read(port, b, n, r, o);
    const uint32_t code = platform::GetLastError();
    if (o) {
      std::lock_guard<std::mutex> hold(mutex_);
      Track(o, !ok && code == platform::kErrorIoPending);
      if (!ok && code == platform::kErrorIoPending) readRecord_ = o;
    }
    platform::SetLastError(code);
    return ok;
  }
  bool GetOverlappedResult(platform::Handle port, platform::Overlapped* o, uint32_t* t, bool wait) override {
    const bool ok = native.GetOverlappedResult(port, o, t, wait);
    const uint32_t code = platform::GetLastError();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (ok || code != platform::kErrorIoIncomplete) inFlight_.erase(o);
    }
    platform::SetLastError(code);
    return ok;
  }
  uint32_t WaitForMultiple(uint32_t c, const platform::Handle* e, uint32_t ms) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!thrown_ && overlappedWrites_ >= 3 && inFlight_.count(readRecord_) != 0) {
        thrown_ = true;
        throw std::bad_alloc();
      }
    }
    return native.WaitForMultiple(c, e, ms);
  }

  bool thrown() {
    std::lock_guard<std::mutex> hold(mutex_);
    return thrown_;
  }
  size_t inFlight() {
    std::lock_guard<std::mutex> hold(mutex_);
    return inFlight_.size();
  }

 private:
  void Track(platform::Overlapped* o, bool pending) {
    if (pending) {
      inFlight_.insert(o);
    } else {
      inFlight_.erase(o);
    }
  }

  std::mutex mutex_;
  std::set<platform::Overlapped*> inFlight_;
  platform::Overlapped* readRecord_ = nullptr;
  size_t overlappedWrites_ = 0;
  bool thrown_ = false;
};

TEST(UploadException, NoReadOrWriteOutlivesTheTransferThatThrew) {
  const std::size_t descriptorsBefore = test::OpenDescriptorCount();
  {
    PrinterRig rig("plain");
    ThrowingWait serial;
    {
      OpenPrinter open(rig);
      ASSERT_EQ(open.result, S_OK);
      platform::SetSerialApiForTesting(&serial);
      open.Print("job.gcode", test::SampleJob(200));
      EXPECT_TRUE(serial.thrown());
      // Nothing may still be under way on the records the transfer has dropped.
      EXPECT_EQ(serial.inFlight(), 0u);
      const std::string log = rig.Log();
      EXPECT_NE(log.find("PrintFile() Generic Exception during print"), std::string::npos) << log;
      // The port stays open for Cleanup, which closes it (and so completes
      // anything left on it) when `open` goes.
      EXPECT_NE(open.get().portHandle.load(), platform::kInvalidHandle);
    }
    platform::SetSerialApiForTesting(nullptr);
    EXPECT_EQ(serial.inFlight(), 0u);

  }
  EXPECT_EQ(test::OpenDescriptorCount(), descriptorsBefore);
}

}  // namespace
}  // namespace jex
#endif
