// These tests drive the Linux backend on a pseudo-terminal.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>
#include <string>

#include "device/serial_port.h"
#include "device_test_support.h"
#include "state/print_context.h"
#include "support/pty_pair.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::DelegatingSerial;
using jex::test::LogCapture;
using jex::test::PtyPair;
using jex::test::U16;
namespace p = jex::platform;

// Pads to eight upper-case hex digits, so 31 becomes "0000001F", the form in which the expected
// log lines carry handles and codes. With its terminator the text takes nine of the sixteen bytes.
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Every test gets a fresh log capture, pseudo-terminal and context. Members are destroyed in
// reverse order, so the capture, declared first, outlives the other two.
class AcquirePortTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body. The baud rate is left for each
  // test to choose.
  void SetUp() override {
    ASSERT_TRUE(log.opened());
    context.portPath.assign(U16(pty.slavePath()));
  }
  LogCapture log;
  PtyPair pty;
  PrintContext context;
};

TEST_F(AcquirePortTest, configures_the_port_for_the_firmware_and_logs_the_handle) {
  context.baudRate = 9600;
  uint32_t errorCode = 0;
  p::Handle port = AcquirePort(&context, &errorCode, false);
  ASSERT_NE(port, p::kInvalidHandle);
  EXPECT_EQ(errorCode, 0u);

  // Terminal settings belong to the device and not to one descriptor, so the fixture's own slave
  // descriptor shows what AcquirePort set through its handle.
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.slaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // Flow control would swallow bytes and the CR/LF translations would change them, so binary
  // packets need all of these off.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);

  p::Timeouts timeouts;
  ASSERT_TRUE(p::Serial().GetCommTimeouts(port, &timeouts));
  EXPECT_EQ(timeouts.readInterval, 3u);
  // The total read time-outs are the command exchange's business.
  EXPECT_EQ(timeouts.readTotalConstant, 0u);
  EXPECT_EQ(timeouts.readTotalMultiplier, 0u);

  p::LineSettings line;
  ASSERT_TRUE(p::Serial().GetCommState(port, &line));
  EXPECT_EQ(line.baudRate, 9600u);
  EXPECT_EQ(line.byteSize, 8);
  EXPECT_EQ(line.parity, 0);
  // A code, not a count: 0 goes with the cleared CSTOPB above, which means one stop bit.
  EXPECT_EQ(line.stopBits, 0);
  EXPECT_FALSE(line.outX);
  EXPECT_FALSE(line.inX);
  EXPECT_FALSE(line.outxCtsFlow);

  // The expected line contains the value of the live handle, so it is built before the handle is
  // closed.
  const std::string expected = "AcquirePort() Acquired COM port '" + pty.slavePath() + "': " +
                               Hex8(p::Serial().HandleValue(port)) + "\n";
  EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  EXPECT_TRUE(p::Serial().CloseHandle(port));
}

TEST_F(AcquirePortTest, hands_the_driver_the_whole_setting_table) {
  DelegatingSerial serial;
  serial.haveTimeouts = true;
  // Five different values make a swapped field show up. The 50 is the read interval, which has to
  // become 3, while 7, 900, 11 and 1300 must come back in their own fields.
  serial.reportedTimeouts = {50, 7, 900, 11, 1300};
  context.baudRate = 115200;
  uint32_t errorCode = 0;
  p::Handle port = AcquirePort(&context, &errorCode, true);
  ASSERT_NE(port, p::kInvalidHandle);
  // The third argument of AcquirePort has to arrive at the driver as the overlapped flag.
  EXPECT_TRUE(serial.lastOpenOverlapped);

  const p::LineSettings& s = serial.setLine;
  EXPECT_EQ(s.baudRate, 115200u);
  EXPECT_TRUE(s.binary);
  EXPECT_TRUE(s.parityCheck);
  EXPECT_FALSE(s.outxCtsFlow);
  EXPECT_FALSE(s.outxDsrFlow);
  EXPECT_EQ(s.dtrControl, p::kDtrControlEnable);
  EXPECT_FALSE(s.dsrSensitivity);
  EXPECT_TRUE(s.txContinueOnXoff);
  EXPECT_FALSE(s.outX);
  EXPECT_FALSE(s.inX);
  EXPECT_FALSE(s.errorCharReplace);
  EXPECT_FALSE(s.nullDiscard);
  EXPECT_EQ(s.rtsControl, p::kRtsControlEnable);
  EXPECT_FALSE(s.abortOnError);

  // Only the read interval changes; the driver's totals stay.
  EXPECT_EQ(serial.setTimeouts.readInterval, 3u);
  EXPECT_EQ(serial.setTimeouts.readTotalMultiplier, 7u);
  EXPECT_EQ(serial.setTimeouts.readTotalConstant, 900u);
  EXPECT_EQ(serial.setTimeouts.writeTotalMultiplier, 11u);
  EXPECT_EQ(serial.setTimeouts.writeTotalConstant, 1300u);
  EXPECT_TRUE(p::Serial().CloseHandle(port));
}

TEST_F(AcquirePortTest, low_baud_rates_open_nothing_and_say_nothing) {
  DelegatingSerial serial;
  // 9599 is one below 9600, which the first test opens successfully, so the pair pins the lower
  // limit.
  for (uint32_t rate : {9599u, 0u, 300u}) {
    context.baudRate = rate;
    // The odd starting value proves that errorCode is not written at all; a start of 0 could not
    // tell "untouched" from "set to 0".
    uint32_t errorCode = 0xABCD;
    EXPECT_EQ(AcquirePort(&context, &errorCode, false), p::kInvalidHandle) << rate;
    EXPECT_EQ(errorCode, 0xABCDu) << rate;
  }
  uint32_t errorCode = 0xABCD;
  EXPECT_EQ(AcquirePort(nullptr, &errorCode, false), p::kInvalidHandle);
  EXPECT_EQ(errorCode, 0xABCDu);
  // Counts over all four calls, the null context included, so the refusal comes before the driver
  // is asked for anything.
  EXPECT_EQ(serial.opens, 0);
  EXPECT_EQ(log.Text().find("AcquirePort()"), std::string::npos) << log.Text();
}

TEST_F(AcquirePortTest, open_failures_pass_the_platform_code_on) {
  context.baudRate = 115200;
  uint32_t held = 0;
  // This handle stays open through the loop, which is what makes the first case fail. Its error
  // code goes into a separate variable.
  p::Handle holder = AcquirePort(&context, &held, false);
  ASSERT_NE(holder, p::kInvalidHandle);

  struct Case {
    std::string path;
    uint32_t code;
  } cases[] = {
      {pty.slavePath(), 5},           // held by the first handle
      {"/dev/jex-no-such-port", 2},   // absent device
      {"", 3},                        // empty path
  };
  for (const Case& c : cases) {
    context.portPath.assign(U16(c.path));
    uint32_t errorCode = 0;
    EXPECT_EQ(AcquirePort(&context, &errorCode, true), p::kInvalidHandle) << c.path;
    EXPECT_EQ(errorCode, c.code) << c.path;
    // The same code is expected twice, as a number in errorCode and as hex in the log: 5 appears
    // as "00000005".
    const std::string expected = "AcquirePort() Could not open port '" + c.path + "': " + Hex8(c.code) + ".\n";
    EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  }
  EXPECT_TRUE(p::Serial().CloseHandle(holder));
}

TEST_F(AcquirePortTest, configuration_failures_close_the_port_and_leave_the_code_alone) {
  context.baudRate = 115200;
  struct Case {
    // A pointer to member lets each row choose which call of the double fails. Reading and writing
    // the timeouts share one message, so those two rows differ only in the field.
    uint32_t DelegatingSerial::*fault;
    const char* message;
  } cases[] = {
      {&DelegatingSerial::failSetCommState, "AcquirePort() Could not configure the serial port: 0000001F\n"},
      {&DelegatingSerial::failGetCommTimeouts, "AcquirePort() Could not set the serial port timeouts: 0000001F\n"},
      {&DelegatingSerial::failSetCommTimeouts, "AcquirePort() Could not set the serial port timeouts: 0000001F\n"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the double's life before the port is opened again below; otherwise
      // its fault would still be in force for that second attempt.
      DelegatingSerial serial;
      // 31 is 0x1F, hence the "0000001F" in the expected messages.
      serial.*c.fault = 31;
      uint32_t errorCode = 0x77;
      EXPECT_EQ(AcquirePort(&context, &errorCode, false), p::kInvalidHandle);
      // Unlike a failed open, a failed configuration is reported in the log and by the return
      // value, and the caller's code keeps its old value.
      EXPECT_EQ(errorCode, 0x77u);
      // Exactly one close: a missing one would leak the port, and a second would act on a handle
      // already given up.
      EXPECT_EQ(serial.closes, 1);
    }
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    // The port was closed: it opens again at once.
    uint32_t errorCode = 0;
    p::Handle again = AcquirePort(&context, &errorCode, false);
    ASSERT_NE(again, p::kInvalidHandle) << c.message;
    EXPECT_TRUE(p::Serial().CloseHandle(again));
  }
}

TEST_F(AcquirePortTest, a_speed_the_port_cannot_run_is_a_configuration_failure) {
  // Above the 9600 minimum, so the call gets past the rate check and the open, and fails when the
  // settings are applied. The log then shows 00000057, which is 87, while errorCode stays 0.
  context.baudRate = 12345;
  uint32_t errorCode = 0;
  EXPECT_EQ(AcquirePort(&context, &errorCode, false), p::kInvalidHandle);
  EXPECT_EQ(errorCode, 0u);
  EXPECT_NE(log.Text().find("AcquirePort() Could not configure the serial port: 00000057\n"), std::string::npos)
      << log.Text();
}

}  // namespace

#endif  // !_WIN32
