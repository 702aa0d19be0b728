// Opening and closing a printer through the exported functions against the
// virtual printer.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>
#include <set>

#include "platform/serial.h"
#include <jexserial/jexserial.h>
#include "api/hresult.h"
#include "base/diagnostic_log.h"
#include "state/print_context.h"
#include "support/opened_printer.h"
#include "support/pass_through_serial.h"
#include "support/printer_rig.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex {
namespace {

using test::PrinterRig;
using test::W;

TEST(OpenClose, FreePrinterOpensAndASecondOpenFindsThePortTaken) {
  // Both states must count as free. The rig is built anew for each, so nothing carries over from
  // the first round.
  for (int state : {10, 9511}) {
    PrinterRig rig("plain");
    rig.sim().setState(state);
    void* context = nullptr;
    ASSERT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context), S_OK) << state;
    ASSERT_NE(context, nullptr);
    auto* printContext = static_cast<PrintContext*>(context);
    EXPECT_NE(printContext->portHandle.load(), platform::kInvalidHandle);
    // The caller passed a port name such as USB001; the context holds the device path it was
    // resolved to.
    EXPECT_EQ(test::U8(printContext->portPath.view()), rig.devicePath());
    ASSERT_NE(printContext->device, nullptr);

    // The first context still holds the port, so this call fails while acquiring it, and the out
    // pointer must stay null.
    void* second = nullptr;
    EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 2, &second), E_NOINTERFACE);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(rig.Log().find("InitializePrint() Failed to acquire the COM port\n"), std::string::npos);

    // The names and the job number differ from those used for opening, which shows that the
    // context alone decides what is closed. Cleanup then nulls the caller's pointer, so the
    // repeated call below receives an empty context and still succeeds.
    EXPECT_EQ(Cleanup(W(u"a"), W(u"b"), 3, &context), S_OK);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(Cleanup(W(u"a"), W(u"b"), 3, &context), S_OK);

    // The port is free again after Cleanup.
    ASSERT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 4, &context), S_OK);
    EXPECT_EQ(Cleanup(W(u""), W(u""), 0, &context), S_OK);
  }
}

TEST(OpenClose, BusyPrinterIsRefusedWithItsErrorCode) {
  PrinterRig rig("plain");
  rig.sim().setState(2);
  void* context = nullptr;
  EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context), E_NOINTERFACE);
  EXPECT_EQ(context, nullptr);
  const std::string log = rig.Log();
  // The searched text stops after the second number without a closing quote, so whatever follows
  // in the reply is not checked.
  EXPECT_NE(log.find("IsPrinterBusy() Firmware response status: 'j:2,0"), std::string::npos) << log;
  EXPECT_NE(log.find("InitializePrint() Printer is busy, errorCode = 0!\n"), std::string::npos) << log;
}

TEST(OpenClose, UnknownPortNameIsAnInvalidArgument) {
  PrinterRig rig("plain");
  void* context = nullptr;
  EXPECT_EQ(InitializePrint(W(rig.printerName()), W(u"USB999"), 1, &context), E_INVALIDARG);
  EXPECT_EQ(context, nullptr);
  // No status query was sent, so the name is rejected before the printer is contacted.
  EXPECT_EQ(rig.sim().counters().statusQueries, 0u);
}

TEST(OpenClose, NullArgumentsAreInvalid) {
  PrinterRig rig("plain");
  void* context = nullptr;
  // One argument is null at a time, so each check is exercised separately. The shared context must
  // still be null after all three calls.
  EXPECT_EQ(InitializePrint(nullptr, W(rig.portName()), 1, &context), E_INVALIDARG);
  EXPECT_EQ(InitializePrint(W(rig.printerName()), nullptr, 1, &context), E_INVALIDARG);
  EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(context, nullptr);
}

TEST(OpenClose, NullArgumentsWriteOnlyTheTwoOpeningLines) {
  PrinterRig rig("plain");
  // The test opens the log itself, so the lines of a call that gives up early have a file to land
  // in and can be counted.
  ASSERT_TRUE(OpenLogFile(test::U16(rig.dir().File("jexserial.log")).c_str()));
  void* context = nullptr;
  EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 5, nullptr), E_INVALIDARG);
  const std::string log = rig.Log();
  const std::string first = "InitializePrint(JEX Test Printer, USB001, 5)\n";
  const std::string second = "InitializePrint() SupportDevices Count = 6\n";
  ASSERT_NE(log.find(first), std::string::npos) << log;
  // Searching from the position of the first line also checks the order of the two.
  EXPECT_NE(log.find(second, log.find(first)), std::string::npos) << log;
  // Each entry is one time-stamped line: nothing else was written.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(rig.sim().counters().statusQueries, 0u);
}

// Counts the entries of /proc/self/fd. The iterator's own descriptor is among them, but it is
// there in every count, so it cancels out when two results are compared.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

TEST(OpenClose, SilentOrHangingUpPrinterIsRefusedCleanly) {
  struct Case {
    const char* name;
    jex::sim::FaultKind kind;
  } cases[] = {{"silence", jex::sim::FaultKind::Silence}, {"hang-up", jex::sim::FaultKind::HangUp}};
  for (const Case& c : cases) {
    // The fault has to be in the settings before the rig is built, because they are handed to its
    // constructor. It strikes at the status query, the first exchange with the printer.
    jex::sim::Settings settings = test::SimModel("plain");
    jex::sim::Fault fault;
    fault.kind = c.kind;
    fault.at = jex::sim::Event::StatusQuery;
    settings.faults = {fault};
    PrinterRig rig("plain", settings);
    // The log that InitializePrint switches on is open before the count.
    ASSERT_TRUE(OpenLogFile(test::U16(rig.dir().File("jexserial.log")).c_str()));
    const int before = OpenDescriptors();
    void* context = nullptr;
    EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context), E_NOINTERFACE) << c.name;
    EXPECT_EQ(context, nullptr);
    // One query and no more: a printer that stays silent or hangs up is not asked again.
    EXPECT_EQ(rig.sim().counters().statusQueries, 1u) << c.name;
    EXPECT_NE(rig.Log().find("InitializePrint() Printer is busy, errorCode = 0!\n"), std::string::npos) << c.name;
    // No handle of the library is left open (a hang-up also closes the
    // in-process printer's own side).
    EXPECT_LE(OpenDescriptors(), before) << c.name;
  }
}

TEST(OpenClose, EmptyPrinterNameGivesAContextWithoutAPort) {
  PrinterRig rig("plain");
  void* context = nullptr;
  // An empty printer name is not an error, unlike a null one. The caller gets a context without
  // port or device, and Cleanup must accept it in that form.
  ASSERT_EQ(InitializePrint(W(u""), W(rig.portName()), 1, &context), S_OK);
  auto* printContext = static_cast<PrintContext*>(context);
  EXPECT_EQ(printContext->portHandle.load(), platform::kInvalidHandle);
  EXPECT_TRUE(printContext->portPath.empty());
  EXPECT_EQ(printContext->device, nullptr);
  EXPECT_EQ(Cleanup(W(u""), W(u""), 0, &context), S_OK);
  EXPECT_EQ(context, nullptr);
}

TEST(OpenClose, UnpluggedPrinterIsNotOpened) {
  PrinterRig rig("plain");
  rig.sim().hangUp();
  void* context = nullptr;
  EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context), E_NOINTERFACE);
  EXPECT_EQ(context, nullptr);
}

// The native serial API with one call that throws, as an allocation failure
// inside it would; it keeps every handle it gave out until it is closed.
class ThrowingSerial : public test::PassThroughSerial {
 public:
  // The places are listed in the order InitializePrint reaches them, so each later one leaves more
  // handles to be released.
  enum class Where { StatusQueryOpen, KeptPortOpen, KeptPortSettings };
  // Installs itself as the process-wide serial API until its destructor removes it, so the object
  // must live through the whole InitializePrint call.
  explicit ThrowingSerial(Where where) : where_(where) { platform::SetSerialApiForTesting(this); }
  ~ThrowingSerial() override { platform::SetSerialApiForTesting(nullptr); }

  platform::Handle OpenPort(const char16_t* path, bool overlapped) override {
    // The status query opens the port plain, the port kept for the uploads is
    // opened overlapped.
    if (where_ == (overlapped ? Where::KeptPortOpen : Where::StatusQueryOpen)) throw std::bad_alloc();
    return Keep(native.OpenPort(path, overlapped), overlapped);
  }
  bool SetCommState(platform::Handle port, const platform::LineSettings& s) override {
    // The set limits the throw to the overlapped port. Settings applied to the plain port of the
    // status query go through; otherwise this case would fail one stage too early.
    if (where_ == Where::KeptPortSettings && kept_.count(port)) throw std::bad_alloc();
    return native.SetCommState(port, s);
  }
  // Events are recorded as well, so a stop event left behind shows up in StillOpen. The false
  // keeps them out of the set of kept ports.
  platform::Handle CreateEvent(bool manual, bool signalled) override {
    return Keep(native.CreateEvent(manual, signalled), false);
  }
  bool CloseHandle(platform::Handle handle) override {
    // Erasing a handle that is not in a set does nothing, so events, plain ports and overlapped
    // ports can all take this path.
    open_.erase(handle);
    kept_.erase(handle);
    return native.CloseHandle(handle);
  }
  size_t StillOpen() const { return open_.size(); }

 private:
  platform::Handle Keep(platform::Handle handle, bool overlappedPort) {
    // Null and kInvalidHandle both stand for a failed call. Neither needs closing, so recording
    // them would report a leak that does not exist.
    if (handle != nullptr && handle != platform::kInvalidHandle) {
      open_.insert(handle);
      if (overlappedPort) kept_.insert(handle);
    }
    return handle;
  }
  Where where_;
  // Holds what was given out and not yet closed; kept_ is the part of it that was opened
  // overlapped.
  std::set<platform::Handle> open_;
  std::set<platform::Handle> kept_;
};

// Whatever throws inside InitializePrint once the context and its two stop
// events exist, the host gets a failure and nothing stays behind: no event, no
// port, and (LeakSanitizer in make test-asan) no memory.
TEST(OpenClose, AnExceptionInsideInitializePrintLeavesNothingBehind) {
  using Where = ThrowingSerial::Where;
  for (Where where : {Where::StatusQueryOpen, Where::KeptPortOpen, Where::KeptPortSettings}) {
    PrinterRig rig("plain");
    // Declared after the rig and so destroyed before it, which takes the double out of use before
    // the rig is torn down.
    ThrowingSerial serial(where);
    void* context = nullptr;
    // E_FAIL sets this apart from the E_NOINTERFACE of a busy or missing printer, and the
    // exception itself must not reach the caller.
    EXPECT_EQ(InitializePrint(W(rig.printerName()), W(rig.portName()), 1, &context), E_FAIL);
    EXPECT_EQ(context, nullptr);
    // Must be read while the double still exists. Zero means that the stop events and whichever
    // ports had been opened by then were closed again.
    EXPECT_EQ(serial.StillOpen(), 0u) << static_cast<int>(where);
  }
}

}  // namespace
}  // namespace jex
#endif
