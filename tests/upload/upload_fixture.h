#pragma once
// A context on a scripted port, a catalogue with one model of each kind, and an
// open log, for the upload transfer's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gcode/gcode.h"
#include "link/upload_source.h"
#include "link/upload_transfer.h"
#include "state/print_context.h"
#include "support/scripted_serial.h"
#include "support/temp_dir.h"

namespace jex::test {

enum class Model { Plain, Encoding, Plus, Super };
const char* ModelName(Model model);
uint32_t PacketSizeOf(Model model);

// One data packet as it went over the wire.
struct WirePacket {
  uint32_t index = 0;
  uint32_t length = 0;
  std::string payload;
  std::string trailer;  // the four bytes after the payload
  size_t bytes = 0;     // the whole write
};

// The writes of a transfer, split into the upload command, the packets and the
// finish command. `wellFormed` is false when a write is none of these.
struct Wire {
  std::string command;
  std::vector<WirePacket> packets;
  bool finished = false;
  bool wellFormed = true;
  std::string Payload() const;
};
Wire ParseWire(const std::vector<std::string>& writes);

// A job text of `size` bytes of G-code-like lines (no zero bytes).
std::string JobText(size_t size);
// `size` bytes with every byte value, zero included (a 3w file stands in).
std::string BinaryJob(size_t size);

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts `model`'s catalogue entry into the context.
  void UseModel(Model model);
  // Runs the transfer over `job` (3w bytes for the encoding model, job text for
  // the others) from a file, after `header`, with jobState JobUploadStart.
  int32_t Run(const std::string& job, const std::string& header = {});

  // The log's messages, in order, without their time stamps.
  std::vector<std::string> Messages() const;
  std::string LogText() const;
  size_t Count(const std::string& message) const;
  bool Logged(const std::string& message) const { return Count(message) > 0; }
  // The reply lines classified, in order, as "Firmware response" shows them.
  std::vector<std::string> Responses() const;

  // The port is closed, the context's handle invalid, the events closed, and
  // the fake saw no misuse.
  void ExpectCleanEnd() const;

  TempDir dir;
  ScriptedSerial serial;
  PrintContext* context = nullptr;
  platform::Handle port = nullptr;
  Model model = Model::Plain;
  UploadSource source;
  GCode replies;
};

// Replies "ok" to every full packet (plus series) or "ok" and a "$" line to
// every write (super), as the printer's firmware does.
void AnswerLikePrinter(ScriptedSerial& serial, Model model, uint32_t delayMs = 1);

}  // namespace jex::test
