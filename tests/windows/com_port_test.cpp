// The serial backend on a real COM port: under Wine, scripts/test-wine.sh maps
// the port named by JEX_WINE_COM_PORT to a pseudo-terminal that echoes every
// byte (tests/windows/pty_echo.py).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/error_codes.h"
#include "platform/port_path.h"
#include "platform/serial.h"
#include "support/wide.h"

namespace {

namespace p = jex::platform;

// Drives the serial backend on a real port that echoes its input. The fixture opens the port for
// each test and closes it afterwards, and without a port name the test is skipped. Reads and
// writes are overlapped: they either complete at once or are pending, and Finish turns both
// outcomes into a byte count. The Overlapped, its event and the buffer have to stay alive until
// the operation has been collected.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("JEX_WINE_COM_PORT");
    if (!name || !*name) GTEST_SKIP() << "no echoing COM port (JEX_WINE_COM_PORT unset; scripts/test-wine.sh sets it)";
    path_ = p::DevicePathOfPortName(jex::test::U16(name));
    port_ = p::Serial().OpenPort(path_.c_str(), true);
    ASSERT_NE(port_, p::kInvalidHandle) << "error " << p::GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed open, when there is no handle to close.
    if (port_ != p::kInvalidHandle) {
      EXPECT_TRUE(p::Serial().CloseHandle(port_));
    }
  }

  // One overlapped operation to its end, waiting on its event at most 5 s.
  uint32_t Finish(bool started, p::Overlapped* overlapped, uint32_t count) {
    // An operation that completed at once has already filled in its count, so there is nothing to
    // wait for.
    if (started) return count;
    // The last error is read before any other call can replace it; anything but pending means that
    // the start failed.
    EXPECT_EQ(p::GetLastError(), p::kErrorIoPending);
    EXPECT_EQ(p::Serial().WaitForSingle(overlapped->event, 5000), 0u);
    uint32_t moved = 0;
    // No waiting is asked for here, because the event has already reported the end.
    EXPECT_TRUE(p::Serial().GetOverlappedResult(port_, overlapped, &moved, false));
    return moved;
  }

  std::u16string path_;
  p::Handle port_ = p::kInvalidHandle;
};

TEST_F(ComPortTest, line_settings_and_time_outs_are_taken) {
  p::SerialApi& serial = p::Serial();
  p::LineSettings settings;
  // The current settings are read first, so fields not set below keep the values of the port.
  ASSERT_TRUE(serial.GetCommState(port_, &settings));
  settings.baudRate = 115200;
  settings.binary = true;
  settings.byteSize = 8;
  settings.parity = 0;
  settings.stopBits = 0;
  settings.dtrControl = p::kDtrControlEnable;
  settings.rtsControl = p::kRtsControlEnable;
  settings.outX = false;
  settings.inX = false;
  ASSERT_TRUE(serial.SetCommState(port_, settings)) << p::GetLastError();
  // A fresh structure is filled from the port, so the checks see what the driver took and not what
  // was passed in.
  p::LineSettings back;
  ASSERT_TRUE(serial.GetCommState(port_, &back));
  EXPECT_EQ(back.baudRate, 115200u);
  EXPECT_EQ(back.byteSize, 8);
  EXPECT_EQ(back.parity, 0);
  EXPECT_EQ(back.stopBits, 0);
  EXPECT_FALSE(back.outX);
  EXPECT_FALSE(back.inX);

  p::Timeouts timeouts{50, 0, 1500, 0, 3000};
  ASSERT_TRUE(serial.SetCommTimeouts(port_, timeouts));
  p::Timeouts got;
  ASSERT_TRUE(serial.GetCommTimeouts(port_, &got));
  EXPECT_EQ(got.readInterval, 50u);
  EXPECT_EQ(got.readTotalConstant, 1500u);
  EXPECT_EQ(got.writeTotalConstant, 3000u);
}

TEST_F(ComPortTest, overlapped_bytes_go_out_and_come_back_unchanged) {
  p::SerialApi& serial = p::Serial();
  // Each read gives up after 2000 ms, so a missing echo ends the loop below instead of blocking
  // it.
  p::Timeouts timeouts{0, 0, 2000, 0, 2000};
  ASSERT_TRUE(serial.SetCommTimeouts(port_, timeouts));
  p::Overlapped writing, reading;
  writing.event = serial.CreateEvent(true, false);
  reading.event = serial.CreateEvent(true, false);
  // Bytes a terminal would change: LF, CR, XON/XOFF, zero, 0xFF.
  const std::string sent = std::string("JEXv3/query=j\n\r\x11\x13\x00\xFF", 19);
  uint32_t written = 0;
  bool done = serial.Write(port_, sent.data(), static_cast<uint32_t>(sent.size()), &written, &writing);
  // The string has 13 characters of text and six special bytes. Its length of 19 is given
  // explicitly because the zero byte would otherwise cut it short.
  EXPECT_EQ(Finish(done, &writing, written), sent.size());

  std::string received;
  // The echo may arrive in parts, so each turn asks only for the bytes still missing, up to 20
  // times.
  for (int attempt = 0; attempt < 20 && received.size() < sent.size(); ++attempt) {
    char buffer[64];
    uint32_t count = 0;
    // One event serves all attempts, and a signal left from the previous read must not count for
    // the next.
    serial.ResetEvent(reading.event);
    bool now = serial.Read(port_, buffer, static_cast<uint32_t>(sent.size() - received.size()), &count, &reading);
    received.append(buffer, Finish(now, &reading, count));
  }
  EXPECT_EQ(received, sent);
  serial.CloseHandle(writing.event);
  serial.CloseHandle(reading.event);
}

TEST_F(ComPortTest, a_cancelled_read_ends_aborted_and_is_collected) {
  p::SerialApi& serial = p::Serial();
  // No total time-outs: the read waits for input that does not come.
  ASSERT_TRUE(serial.SetCommTimeouts(port_, p::Timeouts{0, 0, 0, 0, 0}));
  p::Overlapped reading;
  reading.event = serial.CreateEvent(false, false);
  char buffer[16];
  uint32_t count = 0;
  // The read has to be pending, or there would be nothing to cancel.
  ASSERT_FALSE(serial.Read(port_, buffer, sizeof buffer, &count, &reading));
  ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
  ASSERT_TRUE(serial.CancelIo(port_, &reading)) << p::GetLastError();
  // A value other than 0 shows that the count is written even though the call fails.
  count = 7;
  // Cancelling is only a request. This call waits for the read to end, after which the buffer and
  // the Overlapped on the stack are no longer in use.
  EXPECT_FALSE(serial.GetOverlappedResult(port_, &reading, &count, true));
  EXPECT_EQ(p::GetLastError(), p::kErrorOperationAborted);
  EXPECT_EQ(count, 0u);
  // The read has been collected, so a second cancel finds no operation.
  EXPECT_FALSE(serial.CancelIo(port_, &reading));
  EXPECT_EQ(p::GetLastError(), p::kErrorNotFound);
  serial.CloseHandle(reading.event);
}

TEST_F(ComPortTest, a_second_open_is_refused_while_the_port_is_held) {
  p::Handle second = p::Serial().OpenPort(path_.c_str(), true);
  // The skip applies only if Wine let the second open through; a refusal there is checked like
  // anywhere else.
  if (second != p::kInvalidHandle && UnderWine()) {
    p::Serial().CloseHandle(second);
    GTEST_SKIP() << "Wine does not enforce the exclusive open of a COM port; this runs on Linux and real Windows";
  }
  EXPECT_EQ(second, p::kInvalidHandle);
  EXPECT_EQ(p::GetLastError(), p::kErrorAccessDenied);
}

}  // namespace
#endif  // _WIN32
