// The Win32 serial backend's calls on what a test can open anywhere: events,
// open errors, and overlapped reads and writes on a plain file.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/port_path.h"
#include "platform/serial.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

namespace p = jex::platform;

TEST(serial_win32_test, port_names_open_in_the_device_namespace) {
  EXPECT_EQ(p::DevicePathOfPortName(u"COM7"), u"\\\\.\\COM7");
  EXPECT_EQ(p::DevicePathOfPortName(u"COM12"), u"\\\\.\\COM12");
}

TEST(serial_win32_test, open_errors_are_the_win32_codes) {
  p::SerialApi& serial = p::Serial();
  struct Case {
    // The test counts on the machine having no COM250.
    std::u16string path;
    uint32_t error;
  } cases[] = {{p::DevicePathOfPortName(u"COM250"), p::kErrorFileNotFound}, {u"", p::kErrorPathNotFound}};
  for (const Case& c : cases) {
    EXPECT_EQ(serial.OpenPort(c.path.c_str(), true), p::kInvalidHandle) << jex::test::U8(c.path);
    EXPECT_EQ(p::GetLastError(), c.error) << jex::test::U8(c.path);
  }
  // A null path has to be refused like a bad one. Its error code is left open.
  EXPECT_EQ(serial.OpenPort(nullptr, false), p::kInvalidHandle);
  EXPECT_FALSE(serial.CloseHandle(p::kInvalidHandle));
  EXPECT_EQ(p::GetLastError(), p::kErrorInvalidHandle);
}

TEST(serial_win32_test, events_signal_reset_and_time_out) {
  p::SerialApi& serial = p::Serial();
  // The first argument chooses manual reset, the second the initial state, here not signalled.
  p::Handle manual = serial.CreateEvent(true, false);
  p::Handle automatic = serial.CreateEvent(false, false);
  ASSERT_NE(manual, p::kInvalidHandle);
  ASSERT_NE(automatic, p::kInvalidHandle);
  p::Handle both[] = {manual, automatic};
  EXPECT_EQ(serial.WaitForMultiple(2, both, 0), p::kWaitTimeout);
  ASSERT_TRUE(serial.SetEvent(automatic));
  // The result is the index of the signalled handle in the array, so 1 stands for the automatic
  // event. The successful wait also resets it, which the next line checks.
  EXPECT_EQ(serial.WaitForMultiple(2, both, 1000), 1u);
  EXPECT_EQ(serial.WaitForSingle(automatic, 0), p::kWaitTimeout);  // reset by the wait
  ASSERT_TRUE(serial.SetEvent(manual));
  EXPECT_EQ(serial.WaitForMultiple(2, both, 1000), 0u);
  EXPECT_EQ(serial.WaitForSingle(manual, 0), 0u);  // stays signalled
  ASSERT_TRUE(serial.ResetEvent(manual));
  EXPECT_EQ(serial.WaitForSingle(manual, 0), p::kWaitTimeout);
  EXPECT_TRUE(serial.CloseHandle(manual));
  EXPECT_TRUE(serial.CloseHandle(automatic));
  // No handle may be created between the close and this wait, since Windows can give out the same
  // value again.
  EXPECT_EQ(serial.WaitForSingle(manual, 0), p::kWaitFailed);
  EXPECT_EQ(p::GetLastError(), p::kErrorInvalidHandle);
}

TEST(serial_win32_test, overlapped_write_and_read_complete_through_their_event) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("port.bin"), "");
  std::u16string path = jex::test::U16(dir.File("port.bin"));
  p::SerialApi& serial = p::Serial();
  p::Handle file = serial.OpenPort(path.c_str(), true);
  ASSERT_NE(file, p::kInvalidHandle) << p::GetLastError();
  // A file is no serial device: its line settings cannot be read.
  p::LineSettings settings;
  EXPECT_FALSE(serial.GetCommState(file, &settings));
  EXPECT_NE(p::GetLastError(), p::kErrorSuccess);

  p::Overlapped overlapped;
  // With manual reset the event stays signalled after the wait, until it is reset before the read
  // below.
  overlapped.event = serial.CreateEvent(true, false);
  const char data[] = "G28\nM105\n";
  uint32_t written = 0;
  // The write may finish at once or stay pending, and both are right. The 9 bytes are the text
  // without its terminating zero.
  if (!serial.Write(file, data, 9, &written, &overlapped)) {
    ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
    ASSERT_EQ(serial.WaitForSingle(overlapped.event, 5000), 0u);
    ASSERT_TRUE(serial.GetOverlappedResult(file, &overlapped, &written, false));
  }
  EXPECT_EQ(written, 9u);

  char buffer[32] = {};
  uint32_t received = 0;
  // The event is still signalled if the write used it, and has to be cleared before it can stand
  // for the read.
  ASSERT_TRUE(serial.ResetEvent(overlapped.event));
  if (!serial.Read(file, buffer, sizeof buffer, &received, &overlapped)) {
    ASSERT_EQ(p::GetLastError(), p::kErrorIoPending);
    // The last argument makes this call wait for the end of the read, so no separate wait is
    // needed as after the write.
    ASSERT_TRUE(serial.GetOverlappedResult(file, &overlapped, &received, true));
  }
  EXPECT_EQ(std::string(buffer, received), "G28\nM105\n");
  EXPECT_TRUE(serial.CloseHandle(overlapped.event));
  EXPECT_TRUE(serial.CloseHandle(file));
  // Read back after the handle is closed, to check the file itself and not just the reported
  // counts.
  EXPECT_EQ(jex::test::ReadTextFile(dir.File("port.bin")), "G28\nM105\n");
}

}  // namespace
#endif  // _WIN32
