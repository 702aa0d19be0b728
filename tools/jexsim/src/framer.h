#pragma once
// Cuts the byte stream from the host into commands and packets. Commands carry
// no terminator: they are recognised by the "JEXv3/" prefix and their known
// forms. After an upload command the stream holds binary packets, each framed by
// its header (index and length, big-endian), its payload and four zero bytes;
// the packet whose length is below the packet size is the last one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jexsim/settings.h"

namespace jex::sim {

struct Frame {
  enum class Kind {
    Command,  // `command`, `text`, `uploadSize`
    Packet,   // `index`, `length`, `payload`, `trailerOk`
    Stray,    // `payload`: bytes that belong to nothing
    Broken,   // `text`: why the packet stream could not be framed; packets end
  };
  Kind kind = Kind::Stray;
  Event command = Event::UnknownCommand;
  std::string text;
  uint32_t uploadSize = 0;
  uint32_t index = 0;
  uint32_t length = 0;
  std::vector<uint8_t> payload;
  bool trailerOk = true;
};

class Framer {
 public:
  Framer(int digitGapMs, int stallMs) : digitGapMs_(digitGapMs), stallMs_(stallMs) {}

  void setTimings(int digitGapMs, int stallMs) {
    digitGapMs_ = digitGapMs;
    stallMs_ = stallMs;
  }
  void setPacketSize(uint32_t size) { packetSize_ = size; }
  void feed(const uint8_t* data, std::size_t size);

  // Takes the next frame. `quietMs` is the time since the last byte arrived: it
  // completes a size at the end of the buffer, or gives up a stalled frame.
  bool next(Frame& frame, int quietMs = 0);

  // Quiet time after which next() can make progress on the bytes held, or -1.
  int quietThresholdMs() const;

  bool expectingPackets() const { return inPackets_; }
  // The firmware stops taking packets (it refused the upload).
  void stopPackets() { inPackets_ = false; }

 private:
  enum class Pending { None, Digits, Unknown, Stalled };
  bool nextCommand(Frame& frame, int quietMs);
  bool nextPacket(Frame& frame, int quietMs);
  std::size_t size() const { return buffer_.size() - start_; }
  const uint8_t* data() const { return buffer_.data() + start_; }
  void consume(std::size_t n);

  std::vector<uint8_t> buffer_;
  std::size_t start_ = 0;
  uint32_t packetSize_ = 8192;
  bool inPackets_ = false;
  Pending pending_ = Pending::None;  // what the bytes held wait for
  int digitGapMs_;
  int stallMs_;
};

}  // namespace jex::sim
