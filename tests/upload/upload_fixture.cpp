/*
 * Builds the setting for the upload transfer's tests and turns what the transfer leaves behind
 * into values they can compare. Setting up loads a catalogue, opens a log file and puts a scripted
 * port into a new context; Run() then writes the job to a file and sends it through that port.
 * Afterwards the fake's recorded writes are split into packets, and the log file is read back as
 * messages and reply lines. A test picks its model and scripts its replies before it calls Run().
 */
#include "upload_fixture.h"

#include <sstream>

#include "base/diagnostic_log.h"
#include "device/supported_devices.h"
#include "link/status_reply.h"
#include "link/upload_packets.h"
#include "link/upload_source.h"
#include "support/wide.h"

namespace jex::test {

namespace {

// The ids must agree with ModelId(), which looks the entries up; "&amp;" is read as "&". Each
// entry but the first sets one flag, so a test sees the effect of one kind of model at a time.
const char kCatalogue[] = R"(<?xml version="1.0"?>
<SupportDevices>
  <Device><VIDPID>VID_7A11&amp;PID_0001</VIDPID><Model>Plain</Model></Device>
  <Device><VIDPID>VID_7A11&amp;PID_0002</VIDPID><Model>Encoding</Model><isEncoding>true</isEncoding></Device>
  <Device><VIDPID>VID_7A11&amp;PID_0003</VIDPID><Model>Plus</Model><isPlusSeries>true</isPlusSeries></Device>
  <Device><VIDPID>VID_7A11&amp;PID_0004</VIDPID><Model>Super</Model><isSuper>true</isSuper></Device>
</SupportDevices>)";

const char16_t* ModelId(Model model) {
  switch (model) {
    case Model::Plain: return u"VID_7A11&PID_0001";
    case Model::Encoding: return u"VID_7A11&PID_0002";
    case Model::Plus: return u"VID_7A11&PID_0003";
    case Model::Super: return u"VID_7A11&PID_0004";
  }
  return u"";
}

bool IsFullPacket(const std::string& bytes, uint32_t packetSize) {
  // The size is compared first, so the length field at bytes 4 to 7 is read only from a write long
  // enough to hold it.
  return bytes.size() == packetSize + kPacketFramingBytes &&
         GetBigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4) == packetSize;
}

}  // namespace

const char* ModelName(Model model) {
  switch (model) {
    case Model::Plain: return "plain";
    case Model::Encoding: return "encoding";
    case Model::Plus: return "plus";
    case Model::Super: return "super";
  }
  return "?";
}

uint32_t PacketSizeOf(Model model) { return model == Model::Super ? kSuperPacketSize : kPacketSize; }

std::string Wire::Payload() const {
  std::string all;
  for (const WirePacket& p : packets) all += p.payload;
  return all;
}

// Goes by position and content: the first write is taken as the command whatever it holds, a write
// equal to the finish command ends the packets, and the rest must be packets. A write that does
// not fit is left out and clears wellFormed, so compare payloads with that in mind.
Wire ParseWire(const std::vector<std::string>& writes) {
  Wire wire;
  for (size_t i = 0; i < writes.size(); ++i) {
    const std::string& w = writes[i];
    if (i == 0) {
      wire.command = w;
      continue;
    }
    if (w == kUploadDidFinish) {
      if (wire.finished) wire.wellFormed = false;
      wire.finished = true;
      continue;
    }
    // Nothing may follow the finish command. The size check also keeps the two header reads below
    // inside the string.
    if (wire.finished || w.size() < kPacketFramingBytes) {
      wire.wellFormed = false;
      continue;
    }
    auto bytes = reinterpret_cast<const unsigned char*>(w.data());
    WirePacket p;
    p.index = GetBigEndian32(bytes);
    p.length = GetBigEndian32(bytes + 4);
    p.bytes = w.size();
    if (p.length + kPacketFramingBytes != w.size()) {
      wire.wellFormed = false;
      continue;
    }
    // A packet is index, length, payload and trailer. With a length of 100, the payload is bytes 8
    // to 107 and the trailer starts at 108.
    p.payload = w.substr(8, p.length);
    p.trailer = w.substr(8 + p.length);
    wire.packets.push_back(p);
  }
  return wire;
}

std::string JobText(size_t size) {
  std::string text;
  text.reserve(size + 32);
  for (int line = 0; text.size() < size; ++line) {
    text += "G1 X" + std::to_string(line % 200) + "." + std::to_string(line % 7) + " Y" +
            std::to_string((line * 7) % 180) + " E" + std::to_string(line) + "\n";
  }
  // Whole lines are added until the size is reached, so the last one is usually cut in the middle
  // and has no line end.
  text.resize(size);
  return text;
}

std::string BinaryJob(size_t size) {
  std::string bytes(size, '\0');
  // A fixed seed gives the same bytes in each run. Bytes 0, 97, 194 and so on are forced to zero,
  // so even a short job holds zeros.
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i % 97 == 0 ? 0 : (x >> 16) & 0xFF);
  }
  return bytes;
}

// The catalogue has to be loaded before UseModel() looks up its entry, and the log must be open
// before a transfer writes to it.
void UploadTest::SetUp() {
  ResetDiagnosticLogForTesting();
  ClearSupportedDevicesForTesting();
  WriteTextFile(dir.File("SupportDevices.xml"), kCatalogue);
  LoadSupportedDevices(dir.File("SupportDevices.xml").c_str());
  std::u16string logPath = U16(dir.File("upload.log"));
  ASSERT_TRUE(OpenLogFile(logPath.c_str()));
  context = CreatePrintContext(u"Printer", u"ttyTEST");
  ASSERT_NE(context, nullptr);
  // The dumps of every packet are part of what these tests check.
  context->verboseLog = true;
  port = serial.OpenTestPort();
  context->portHandle.store(port);
  UseModel(Model::Plain);
}

void UploadTest::TearDown() {
  ReleasePrintContext(context);
  ResetDiagnosticLogForTesting();
  ClearSupportedDevicesForTesting();
}

void UploadTest::UseModel(Model m) {
  model = m;
  // Cleared first, so that a model missing from the catalogue fails the assertion and does not
  // keep the previous entry.
  context->device = nullptr;
  for (const SupportedDevice* device : SupportedDevices()) {
    if (device->VIDPID && *device->VIDPID == ModelId(m)) context->device = device;
  }
  ASSERT_NE(context->device, nullptr);
}

int32_t UploadTest::Run(const std::string& job, const std::string& header) {
  const std::string path = dir.File("job.bin");
  WriteTextFile(path, job);
  source = UploadSource{};
  EXPECT_TRUE(OpenUploadSource(U16(path).c_str(), header, &source));
  // Set on each run, because an earlier transfer leaves another state behind.
  context->jobState = JobUploadStart;
  return RunUploadTransfer(context, source, replies);
}

std::string UploadTest::LogText() const { return Utf16LeToUtf8(ReadTextFile(dir.File("upload.log"))); }

// Cuts the 13 characters of the time stamp from each line; a shorter line is kept whole.
std::vector<std::string> UploadTest::Messages() const {
  std::vector<std::string> messages;
  std::istringstream in(LogText());
  std::string line;
  while (std::getline(in, line)) messages.push_back(line.size() >= 13 ? line.substr(13) : line);
  return messages;
}

size_t UploadTest::Count(const std::string& message) const {
  size_t n = 0;
  for (const std::string& m : Messages()) n += m == message ? 1 : 0;
  return n;
}

std::vector<std::string> UploadTest::Responses() const {
  static const std::string kPrefix = "PrintFile() Firmware response: ";
  std::vector<std::string> lines;
  for (const std::string& m : Messages()) {
    if (m.rfind(kPrefix, 0) != 0) continue;
    std::string rest = m.substr(kPrefix.size());
    // Cuts at the last ", nPacketNumber = ", so a reply that contains the same text stays whole:
    // "ok, nPacketNumber = 0" gives "ok".
    lines.push_back(rest.substr(0, rest.rfind(", nPacketNumber = ")));
  }
  return lines;
}

void UploadTest::ExpectCleanEnd() const {
  EXPECT_FALSE(serial.IsOpen(port));
  EXPECT_EQ(context->portHandle.load(), platform::kInvalidHandle);
  EXPECT_EQ(serial.OpenEvents(), 0u);
  // The transfer makes exactly two events. A test that creates one of its own on this port has to
  // check its end by hand.
  EXPECT_EQ(serial.EventsCreated(), 2u);
  EXPECT_TRUE(serial.violations().empty()) << serial.violations().front();
}

void AnswerLikePrinter(ScriptedSerial& serial, Model model, uint32_t delayMs) {
  // The handler keeps a reference to the fake and replaces an earlier onWrite. Plain and encoding
  // models get no reply at all; on a super model the "$" line comes 1 ms after the "ok", as that
  // order is what ends its wait.
  serial.onWrite = [&serial, model, delayMs](const std::string& bytes) {
    if (model == Model::Super) {
      serial.Send("ok\r\n", delayMs);
      serial.Send("$ready\r\n", delayMs + 1);
    } else if (model == Model::Plus && IsFullPacket(bytes, kPacketSize)) {
      serial.Send("ok\n", delayMs);
    }
  };
}

}  // namespace jex::test
