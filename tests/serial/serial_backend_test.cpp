// The Linux serial backend on a pseudo-terminal pair.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "platform/serial.h"
#include "support/pty_pair.h"
#include "support/wide.h"

namespace {

using jex::test::PtyPair;
using jex::test::U16;
namespace p = jex::platform;
using namespace std::chrono_literals;

// Asks for the native backend by name and not through Serial(), so the cases here test the real
// port code even where a test backend is installed.
p::SerialApi& S() { return p::NativeSerial(); }

// A port on the pty's slave, in raw mode at 115200 8N1 with `timeouts`.
p::Handle OpenRaw(const PtyPair& pty, bool overlapped, const p::Timeouts& timeouts) {
  p::Handle port = S().OpenPort(U16(pty.slavePath()).c_str(), overlapped);
  if (port == p::kInvalidHandle) return port;
  // Starts from what the terminal reports and changes the fields a raw 8N1 transfer needs, so the
  // other settings go back to SetCommState as they came.
  p::LineSettings line;
  S().GetCommState(port, &line);
  line.baudRate = 115200;
  line.byteSize = 8;
  line.parity = 0;
  line.stopBits = 0;
  // A fresh terminal may report XON/XOFF flow control; binary transfer has none.
  line.outX = false;
  line.inX = false;
  line.outxCtsFlow = false;
  // The port is handed out only when both settings took. On a failure it is closed here, because
  // the caller gets kInvalidHandle and has nothing left to close. The || skips the time-outs once
  // the line settings were refused.
  if (!S().SetCommState(port, line) || !S().SetCommTimeouts(port, timeouts)) {
    S().CloseHandle(port);
    return p::kInvalidHandle;
  }
  return port;
}

// Needs a port opened without overlapped mode, since it passes no record. A time-out gives the
// bytes that came, possibly none, while a failed call gives the text "<failed>", so that a test
// can tell the two apart by comparing one string.
std::string Read(p::Handle port, uint32_t size) {
  std::string buffer(size, '\0');
  uint32_t received = 0;
  if (!S().Read(port, buffer.data(), size, &received, nullptr)) return "<failed>";
  // Cuts the buffer to the bytes received. Without this a 9-byte reply read into 128 bytes would
  // carry 119 zero bytes and match no expected text.
  buffer.resize(received);
  return buffer;
}

// Runs `work` on another thread; when it has not finished after a while,
// `unblock` is called so that a broken time-out fails the test instead of
// hanging it.
template <typename T>
T Bounded(std::function<T()> work, std::function<void()> unblock) {
  // The async policy forces a real thread. Deferred work would not start before get(), and
  // wait_for would return at once with a status that is not ready, which counts as a hang here.
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end by itself";
    // The work has to end even after the failure is recorded, because get() waits for its thread
    // without a limit. The callers therefore write to the master, which gives the blocked read
    // something to return.
    unblock();
  }
  return result.get();
}

// Two of the three meanings are checked here: a text that is no device path gives
// kErrorPathNotFound, an absolute path with nothing behind it gives kErrorFileNotFound, even when
// its directory is absent too. The third, kErrorAccessDenied, needs a port that is already open
// and follows in the next case.
TEST(serial_test, open_failures_have_the_three_meanings) {
  struct Case {
    const char16_t* path;
    uint32_t code;
  } cases[] = {
      {u"", p::kErrorPathNotFound},
      {u"COM3", p::kErrorPathNotFound},
      {u"\\\\.\\COM3", p::kErrorPathNotFound},
      {u"/dev/jex-absent-port", p::kErrorFileNotFound},
      {u"/dev/jex-absent-dir/port", p::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    // Clears the code first. Neighbouring rows expect the same code, so one left over from the row
    // before could pass for this one.
    p::SetLastError(0);
    EXPECT_EQ(S().OpenPort(c.path, false), p::kInvalidHandle);
    EXPECT_EQ(p::GetLastError(), c.code) << jex::test::U8(c.path);
  }
}

TEST(serial_test, a_port_is_held_by_one_handle_at_a_time) {
  PtyPair pty;
  const std::u16string path = U16(pty.slavePath());
  p::Handle first = S().OpenPort(path.c_str(), true);
  ASSERT_NE(first, p::kInvalidHandle);
  // Tries both modes, since the hold on the port must not depend on how the second caller wants to
  // use it.
  for (bool overlapped : {false, true}) {
    p::SetLastError(0);
    EXPECT_EQ(S().OpenPort(path.c_str(), overlapped), p::kInvalidHandle);
    EXPECT_EQ(p::GetLastError(), p::kErrorAccessDenied);
  }
  ASSERT_TRUE(S().CloseHandle(first));
  p::Handle second = S().OpenPort(path.c_str(), false);
  ASSERT_NE(second, p::kInvalidHandle);
  // The first handle is closed by now, but its value must still differ from that of its successor
  // on the same port.
  EXPECT_NE(S().HandleValue(second), S().HandleValue(first));
  // The closed handle stays invalid although its slot is in use again.
  p::LineSettings line;
  EXPECT_FALSE(S().GetCommState(first, &line));
  EXPECT_EQ(p::GetLastError(), p::kErrorInvalidHandle);
  // A second close of the old handle must fail and must not reach the new one. The successful
  // close of `second` below shows that it was still open.
  EXPECT_FALSE(S().CloseHandle(first));
  EXPECT_TRUE(S().CloseHandle(second));
}

TEST(serial_test, raw_mode_passes_every_byte_unchanged_both_ways) {
  PtyPair pty;
  // The first number is the gap that ends a read, the third the total constant. The constant of
  // 500 bounds each read below, so the loop ends even when bytes get lost.
  p::Handle port = OpenRaw(pty, false, {3, 0, 500, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  termios tio{};
  // Looks through the pty's own descriptor of the same terminal, so the flags are those the driver
  // uses and not what the backend remembers.
  ASSERT_EQ(tcgetattr(pty.slaveFd(), &tio), 0);
  // Each of these flags would alter the stream: OPOST can turn "\n" into "\r\n", ICANON holds
  // bytes back until a line ends, ISIG makes a signal of 0x03, IXON swallows 0x11 and 0x13, and
  // ISTRIP clears the eighth bit.
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The length of 8 is given because the literal holds a zero byte. Without it the string would
  // end after "\n\r\n". Together with the 256 values above, 264 bytes are sent.
  all += std::string("\n\r\n\0\x03\x04\x11\x13", 8);

  uint32_t written = 0;
  ASSERT_TRUE(S().Write(port, all.data(), static_cast<uint32_t>(all.size()), &written, nullptr));
  EXPECT_EQ(written, all.size());
  EXPECT_EQ(pty.ReadMaster(all.size(), 2000), all);
  EXPECT_EQ(pty.DrainMaster(20), "");  // nothing added, nothing echoed

  pty.WriteMaster(all);
  std::string got;
  // 264 bytes take at least three reads of 128. An empty or failed read leaves the loop, so lost
  // bytes show as a mismatch below and not as an endless loop.
  while (got.size() < all.size()) {
    std::string part = Read(port, 128);
    if (part.empty() || part == "<failed>") break;
    got += part;
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(pty.DrainMaster(20), "");
  EXPECT_TRUE(S().CloseHandle(port));
}

TEST(serial_test, line_settings_reach_the_terminal_and_read_back) {
  PtyPair pty;
  // Opened without OpenRaw, because the line settings are what this case changes and checks.
  p::Handle port = S().OpenPort(U16(pty.slavePath()).c_str(), false);
  ASSERT_NE(port, p::kInvalidHandle);
  p::LineSettings line;
  ASSERT_TRUE(S().GetCommState(port, &line));
  line.baudRate = 19200;
  line.byteSize = 7;
  line.parity = 2;
  // Here 0 means one stop bit, as in OpenRaw's 8N1, and 2 means two, which termios expresses as
  // CSTOPB.
  line.stopBits = 2;
  line.nullDiscard = true;  // no place in termios: kept by the backend
  line.outX = true;
  ASSERT_TRUE(S().SetCommState(port, line));
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.slaveFd(), &tio), 0);
  // A pseudo-terminal always frames 8 bits without parity; speed and stop bits it keeps.
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

  // A fresh struct: a field that GetCommState failed to fill cannot pass by still holding the
  // value set in `line`.
  p::LineSettings back;
  ASSERT_TRUE(S().GetCommState(port, &back));
  EXPECT_EQ(back.baudRate, 19200u);
  EXPECT_EQ(back.stopBits, 2);
  EXPECT_TRUE(back.nullDiscard);
  EXPECT_TRUE(back.outX);
  // outX is the XON/XOFF control of sent data, which termios calls IXON. `tio` was taken after
  // SetCommState, so it shows the new state.
  EXPECT_NE(tio.c_iflag & IXON, 0u);

  // 12345 has no speed constant in termios, and there a speed of 0 means hanging up the line. Both
  // must be refused and not rounded or passed on.
  for (uint32_t speed : {12345u, 0u}) {
    line.baudRate = speed;
    EXPECT_FALSE(S().SetCommState(port, line));
    EXPECT_EQ(p::GetLastError(), p::kErrorInvalidParameter);
  }
  EXPECT_TRUE(S().CloseHandle(port));
}

TEST(serial_test, a_gap_between_bytes_ends_a_read) {
  PtyPair pty;
  // Both read totals are zero, which leaves the gap of 3 as the one setting that can end a read.
  p::Handle port = OpenRaw(pty, false, {3, 0, 0, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  // The nine bytes are written before the read starts and fill only part of the 128 asked for. If
  // the gap did not end the read, the 128 bytes of the unblocking write would fill the buffer and
  // release it.
  pty.WriteMaster("ok T:210\n");
  // Only the gap after the reply can end this read: the buffer has room to spare.
  std::string got = Bounded<std::string>([&] { return Read(port, 128); },
                                         [&] { pty.WriteMaster(std::string(128, 'x')); });
  EXPECT_EQ(got, "ok T:210\n");

  // A reply in two parts far apart comes back in two reads.
  std::thread printer([&] {
    pty.WriteMaster("first");
    // The pause is far longer than the gap of 3, so the two parts cannot run together into one
    // read.
    std::this_thread::sleep_for(300ms);
    pty.WriteMaster("second");
  });
  EXPECT_EQ(Read(port, 128), "first");
  // This read starts on a silent line and must outlast the pause. The gap counts from a received
  // byte, so it must not end a read that has none yet.
  EXPECT_EQ(Read(port, 128), "second");
  printer.join();
  EXPECT_TRUE(S().CloseHandle(port));
}

TEST(serial_test, the_total_constant_bounds_the_wait_for_the_first_byte) {
  PtyPair pty;
  // Both rounds use one pty, which works because each closes its port before the next opens it.
  for (bool overlapped : {false, true}) {
    p::Handle port = OpenRaw(pty, overlapped, {3, 0, 100, 0, 0});
    ASSERT_NE(port, p::kInvalidHandle);
    uint32_t got = Bounded<uint32_t>(
        [&]() -> uint32_t {
          char buffer[16];
          // A time-out is a success with 0 bytes. The 99 shows a count that was never written, and
          // the codes from 1000 to 1002 tell a failed plain read, a failed start and a failed
          // result apart.
          uint32_t received = 99;
          if (!overlapped) return S().Read(port, buffer, sizeof buffer, &received, nullptr) ? received : 1000;
          p::Overlapped record{};
          if (S().Read(port, buffer, sizeof buffer, &received, &record)) return received;
          if (p::GetLastError() != p::kErrorIoPending) return 1001;
          // Waits inside the lambda, because the record and the buffer live on its stack and must
          // outlast the operation.
          return S().GetOverlappedResult(port, &record, &received, true) ? received : 1002;
        },
        [&] { pty.WriteMaster("x"); });
    EXPECT_EQ(got, 0u) << overlapped;
    EXPECT_TRUE(S().CloseHandle(port));
  }
}

TEST(serial_test, a_plain_read_without_totals_still_gives_up_on_a_silent_printer) {
  PtyPair pty;
  // With all totals zero the settings put no bound on the wait for a first byte, so the backend
  // must bring its own for plain reads, below the 10 seconds Bounded allows. The result is an
  // empty success, not "<failed>".
  p::Handle port = OpenRaw(pty, false, {3, 0, 0, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  EXPECT_EQ(Bounded<std::string>([&] { return Read(port, 128); }, [&] { pty.WriteMaster("x"); }), "");
  EXPECT_TRUE(S().CloseHandle(port));
}

TEST(serial_test, overlapped_transfers_signal_their_events) {
  PtyPair pty;
  p::Handle port = OpenRaw(pty, true, {3, 0, 0, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  // The arguments are manual reset and initial state, so both events reset themselves when a wait
  // takes them, and both start out set. That makes it visible that starting a read clears its
  // event.
  p::Handle events[2] = {S().CreateEvent(false, true), S().CreateEvent(false, true)};
  ASSERT_NE(events[0], nullptr);
  ASSERT_NE(events[1], nullptr);

  char input[128];
  uint32_t count = 0;
  p::Overlapped readRecord{};
  readRecord.event = events[0];
  // False with kErrorIoPending means the read is under way. From here `input` and `readRecord`
  // belong to the operation and must stay in place until it ends.
  ASSERT_FALSE(S().Read(port, input, sizeof input, &count, &readRecord));
  ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
  // Starting the read reset its event; nothing has come yet.
  EXPECT_FALSE(S().GetOverlappedResult(port, &readRecord, &count, false));
  EXPECT_EQ(p::GetLastError(), p::kErrorIoIncomplete);
  EXPECT_EQ(S().WaitForMultiple(2, events, 0), 1u);  // the write event is still set from its creation
  // The wait above took the write event, and the read is still pending, so now neither is set.
  EXPECT_EQ(S().WaitForMultiple(2, events, 20), p::kWaitTimeout);

  const std::string packet = "JEXv3/upload=3D_Builder.3w,5\n";
  p::Overlapped writeRecord{};
  writeRecord.event = events[1];
  // A write may finish at once or go on in the background. Both are right, and in both the event
  // and the record tell the outcome below.
  if (!S().Write(port, packet.data(), static_cast<uint32_t>(packet.size()), &count, &writeRecord)) {
    ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
  }
  // Index 1 is the write. It finishes while the read started earlier still waits, so one direction
  // does not hold up the other.
  ASSERT_EQ(S().WaitForMultiple(2, events, 3000), 1u);
  ASSERT_TRUE(S().GetOverlappedResult(port, &writeRecord, &count, false));
  EXPECT_EQ(count, packet.size());
  EXPECT_EQ(pty.ReadMaster(packet.size(), 2000), packet);

  pty.WriteMaster("ok\n");
  ASSERT_EQ(S().WaitForMultiple(2, events, 3000), 0u);
  ASSERT_TRUE(S().GetOverlappedResult(port, &readRecord, &count, false));
  EXPECT_EQ(std::string(input, count), "ok\n");
  // Auto-reset: the wait that reported the event took it.
  EXPECT_EQ(S().WaitForSingle(events[0], 0), p::kWaitTimeout);

  // A second read on the same record starts afresh.
  ASSERT_FALSE(S().Read(port, input, sizeof input, &count, &readRecord));
  ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
  pty.WriteMaster("again");
  // The last argument makes the call itself wait for the end, so no wait on the event is needed
  // before it.
  ASSERT_TRUE(S().GetOverlappedResult(port, &readRecord, &count, true));
  EXPECT_EQ(std::string(input, count), "again");

  // Plain calls need a plain port.
  EXPECT_FALSE(S().Read(port, input, sizeof input, &count, nullptr));
  EXPECT_EQ(p::GetLastError(), p::kErrorInvalidParameter);
  EXPECT_TRUE(S().CloseHandle(port));
  EXPECT_TRUE(S().CloseHandle(events[0]));
  EXPECT_TRUE(S().CloseHandle(events[1]));
}

TEST(serial_test, closing_the_port_fails_the_operations_that_wait_on_it) {
  PtyPair pty;
  const std::u16string path = U16(pty.slavePath());

  // An overlapped read that a thread waits for.
  p::Handle port = OpenRaw(pty, true, {3, 0, 0, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  // Reset by hand, so the event stays set after the close whatever the waiting thread did with it,
  // and can be checked later.
  p::Handle event = S().CreateEvent(true, false);
  char input[32];
  uint32_t count = 0;
  p::Overlapped record{};
  record.event = event;
  ASSERT_FALSE(S().Read(port, input, sizeof input, &count, &record));
  ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
  auto waiter = std::async(std::launch::async, [&] {
    uint32_t n = 7;
    bool ok = S().GetOverlappedResult(port, &record, &n, true);
    // The code is fetched in the thread that made the call and directly after it, before another
    // call can replace it.
    return std::make_pair(ok, p::GetLastError());
  });
  // Gives the waiter time to block. If it comes late it still expects the same answer, as the call
  // made after the close below shows.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(S().CloseHandle(port));
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto [ok, code] = waiter.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, p::kErrorOperationAborted);
  EXPECT_EQ(S().WaitForSingle(event, 0), 0u);  // the close signalled the event
  // The outcome stays with the record: asking again through the closed port gives the abort once
  // more and not kErrorInvalidHandle.
  EXPECT_FALSE(S().GetOverlappedResult(port, &record, &count, false));
  EXPECT_EQ(p::GetLastError(), p::kErrorOperationAborted);

  // A plain read blocked in another thread.
  p::Handle plain = OpenRaw(pty, false, {3, 0, 0, 0, 0});
  ASSERT_NE(plain, p::kInvalidHandle);
  auto reader = std::async(std::launch::async, [&] {
    uint32_t n = 0;
    bool done = S().Read(plain, input, sizeof input, &n, nullptr);
    return std::make_pair(done, p::GetLastError());
  });
  // The case is about a read already under way, so the reader gets time to enter it before the
  // port closes.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(S().CloseHandle(plain));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  auto [readOk, readCode] = reader.get();
  // A closed port must show as a failure. An empty success would look like the time-out of a
  // silent printer.
  EXPECT_FALSE(readOk);
  EXPECT_EQ(readCode, p::kErrorOperationAborted);

  // The port is free again.
  p::Handle again = S().OpenPort(path.c_str(), false);
  EXPECT_NE(again, p::kInvalidHandle);
  EXPECT_TRUE(S().CloseHandle(again));
  EXPECT_TRUE(S().CloseHandle(event));
}

TEST(serial_test, a_cancelled_read_lets_go_of_its_record_and_buffer) {
  PtyPair pty;
  p::Handle port = OpenRaw(pty, true, {3, 0, 0, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  p::Handle event = S().CreateEvent(true, false);
  // A known pattern, so that any byte the backend still writes after the cancel shows in the last
  // comparison.
  std::string dropped(32, '#');
  uint32_t count = 0;
  p::Overlapped record{};
  record.event = event;
  ASSERT_FALSE(S().Read(port, dropped.data(), 32, &count, &record));
  ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);

  ASSERT_TRUE(S().CancelIo(port, &record));
  EXPECT_EQ(S().WaitForSingle(event, 0), 0u);  // the cancel ended it and signalled it
  // The 7 makes sure that the 0 expected below was stored by the call. Although told to wait, the
  // call has to return, since the cancelled read has already ended.
  count = 7;
  EXPECT_FALSE(S().GetOverlappedResult(port, &record, &count, true));
  EXPECT_EQ(p::GetLastError(), p::kErrorOperationAborted);
  EXPECT_EQ(count, 0u);
  // Nothing is left to cancel, on this port or on none.
  EXPECT_FALSE(S().CancelIo(port, &record));
  EXPECT_EQ(p::GetLastError(), p::kErrorNotFound);

  // The record is the caller's again: bytes that come now, and the close,
  // leave it and its buffer alone, and a new read gets the bytes.
  std::memset(record.state, 0xAB, sizeof record.state);
  pty.WriteMaster("late");
  // The new read has its own record and buffer, because the old ones must stay untouched until
  // they are compared.
  p::Overlapped next{};
  next.event = event;
  char input[32];
  // "late" may already have arrived, in which case the read succeeds at once. Either way `count`
  // holds its length afterwards.
  if (!S().Read(port, input, sizeof input, &count, &next)) {
    ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
    ASSERT_TRUE(S().GetOverlappedResult(port, &next, &count, true));
  }
  EXPECT_EQ(std::string(input, count), "late");
  // Closes before the comparisons, because the close is the last moment at which a record the
  // backend still held would be written to.
  EXPECT_TRUE(S().CloseHandle(port));
  EXPECT_EQ(dropped, std::string(32, '#'));
  for (unsigned char byte : record.state) ASSERT_EQ(byte, 0xAB);
  // A closed port gives kErrorInvalidHandle, an open one with nothing pending kErrorNotFound as
  // above.
  EXPECT_FALSE(S().CancelIo(port, &next));
  EXPECT_EQ(p::GetLastError(), p::kErrorInvalidHandle);
  EXPECT_TRUE(S().CloseHandle(event));
}

TEST(serial_test, an_unplugged_printer_fails_the_pending_read) {
  PtyPair pty;
  p::Handle port = OpenRaw(pty, true, {3, 0, 0, 0, 0});
  ASSERT_NE(port, p::kInvalidHandle);
  p::Handle event = S().CreateEvent(false, false);
  char input[32];
  uint32_t count = 0;
  p::Overlapped record{};
  record.event = event;
  ASSERT_FALSE(S().Read(port, input, sizeof input, &count, &record));
  ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
  // Closing the master hangs up the slave, which is how a pty plays a pulled cable.
  pty.CloseMaster();
  ASSERT_EQ(S().WaitForSingle(event, 3000), 0u);
  EXPECT_FALSE(S().GetOverlappedResult(port, &record, &count, false));
  // The code differs from the kErrorOperationAborted of a close or cancel, so a caller can tell a
  // lost printer from its own doing. The handle stays open and still has to be closed.
  EXPECT_EQ(p::GetLastError(), p::kErrorBrokenPipe);
  EXPECT_TRUE(S().CloseHandle(port));
  EXPECT_TRUE(S().CloseHandle(event));
}

TEST(serial_test, events_reset_by_hand_or_by_the_wait) {
  p::Handle manual = S().CreateEvent(true, false);
  p::Handle automatic = S().CreateEvent(false, false);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  p::Handle both[2] = {manual, automatic};
  EXPECT_EQ(S().WaitForMultiple(2, both, 0), p::kWaitTimeout);

  ASSERT_TRUE(S().SetEvent(automatic));
  EXPECT_EQ(S().WaitForMultiple(2, both, 0), 1u);
  // The wait before took the automatic event, so the same call now finds nothing.
  EXPECT_EQ(S().WaitForMultiple(2, both, 0), p::kWaitTimeout);

  ASSERT_TRUE(S().SetEvent(manual));
  ASSERT_TRUE(S().SetEvent(automatic));
  EXPECT_EQ(S().WaitForMultiple(2, both, 0), 0u);  // the lowest signalled index
  EXPECT_EQ(S().WaitForSingle(manual, 0), 0u);     // a manual event stays set
  // The wait that reported index 0 left the automatic event alone: a wait takes only the event it
  // reports.
  EXPECT_EQ(S().WaitForSingle(automatic, 0), 0u);
  EXPECT_EQ(S().WaitForSingle(automatic, 0), p::kWaitTimeout);
  ASSERT_TRUE(S().ResetEvent(manual));
  EXPECT_EQ(S().WaitForSingle(manual, 0), p::kWaitTimeout);

  // A set from another thread wakes a waiter.
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    S().SetEvent(automatic);
  });
  EXPECT_EQ(S().WaitForSingle(automatic, 5000), 0u);
  setter.join();

  p::Handle initially = S().CreateEvent(false, true);
  EXPECT_EQ(S().WaitForSingle(initially, 0), 0u);
  EXPECT_TRUE(S().CloseHandle(initially));
  EXPECT_EQ(S().WaitForSingle(initially, 0), p::kWaitFailed);
  EXPECT_EQ(p::GetLastError(), p::kErrorInvalidHandle);
  EXPECT_FALSE(S().SetEvent(initially));
  // Both handles are still open here, so the failure comes from the count of zero alone.
  EXPECT_EQ(S().WaitForMultiple(0, both, 0), p::kWaitFailed);
  EXPECT_TRUE(S().CloseHandle(manual));
  EXPECT_TRUE(S().CloseHandle(automatic));
}

// A backend whose calls fail or do nothing. The case below compares its address and calls none of
// its methods.
class Marker : public p::SerialApi {
 public:
  p::Handle OpenPort(const char16_t*, bool) override { return p::kInvalidHandle; }
  bool GetCommState(p::Handle, p::LineSettings*) override { return false; }
  bool SetCommState(p::Handle, const p::LineSettings&) override { return false; }
  bool GetCommTimeouts(p::Handle, p::Timeouts*) override { return false; }
  bool SetCommTimeouts(p::Handle, const p::Timeouts&) override { return false; }
  bool Write(p::Handle, const void*, uint32_t, uint32_t*, p::Overlapped*) override { return false; }
  bool Read(p::Handle, void*, uint32_t, uint32_t*, p::Overlapped*) override { return false; }
  bool GetOverlappedResult(p::Handle, p::Overlapped*, uint32_t*, bool) override { return false; }
  p::Handle CreateEvent(bool, bool) override { return nullptr; }
  bool CancelIo(p::Handle, p::Overlapped*) override { return false; }
  bool SetEvent(p::Handle) override { return false; }
  bool ResetEvent(p::Handle) override { return false; }
  uint32_t WaitForMultiple(uint32_t, const p::Handle*, uint32_t) override { return p::kWaitFailed; }
  uint32_t WaitForSingle(p::Handle, uint32_t) override { return p::kWaitFailed; }
  bool CloseHandle(p::Handle) override { return false; }
  void Sleep(uint32_t) override {}
  uint32_t HandleValue(p::Handle) override { return 0x1234; }
  uint64_t TickCount() override { return 0; }
};

TEST(serial_test, a_test_backend_takes_the_place_of_the_native_one) {
  Marker marker;
  p::SetSerialApiForTesting(&marker);
  EXPECT_EQ(&p::Serial(), &marker);
  EXPECT_NE(&p::NativeSerial(), &marker);
  // Null brings the native backend back. This must happen before `marker` goes out of scope, or
  // Serial() would refer to a dead object in later cases.
  p::SetSerialApiForTesting(nullptr);
  EXPECT_EQ(&p::Serial(), &p::NativeSerial());
}

}  // namespace

#endif  // !_WIN32
