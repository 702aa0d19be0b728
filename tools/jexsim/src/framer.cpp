/*
 * Cuts the bytes collected by feed() into frames, one for each successful next(), which reads
 * either commands or packets depending on inPackets_. When the bytes held do not settle where a
 * frame ends, they stay in the buffer, pending_ notes what they wait for, and quietThresholdMs()
 * turns that into the quiet time after which another next() can decide. An upload command with a
 * valid size switches to packets; a packet below the packet size, a broken one or a command prefix
 * switches back.
 */
#include "framer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace jex::sim {

namespace {

constexpr std::string_view kPrefix = "JEXv3/";
constexpr std::string_view kUpload = "JEXv3/upload=3D_Builder.3w,";
// Ten digits are enough for the largest 32-bit size, and a ten-digit value cannot overflow the
// 64-bit sum it is built in.
constexpr std::size_t kMaxSizeDigits = 10;  // 4294967295

struct FixedForm {
  std::string_view text;
  Event kind;
};
// No form is the beginning of another, so the first full match is the right one whatever the
// order.
constexpr FixedForm kFixedForms[] = {
    {"JEXv3/query=j", Event::StatusQuery},
    {"JEXv3/query=w", Event::CartridgeQuery},
    {"JEXv3/query=O", Event::TemperatureQuery},
    {"JEXv3/config=print:[cancel]", Event::CancelCommand},
    {"JEXv3/uploadDidFinish", Event::UploadFinish},
};

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Whether the `n` bytes at `p` and the start of `text` agree on their common length.
bool agrees(const uint8_t* p, std::size_t n, std::string_view text) {
  return std::memcmp(p, text.data(), std::min(n, text.size())) == 0;
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void Framer::feed(const uint8_t* data, std::size_t size) { buffer_.insert(buffer_.end(), data, data + size); }

// Used bytes are only skipped until 65536 of them have gathered, so that small frames do not each
// move the rest of the buffer. Pointers from data() may be invalid afterwards, so callers copy
// what they need into the frame first.
void Framer::consume(std::size_t n) {
  start_ += n;
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= 65536) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

int Framer::quietThresholdMs() const {
  if (size() == 0) return -1;
  switch (pending_) {
    case Pending::Digits:
    case Pending::Unknown:
      return digitGapMs_;
    case Pending::Stalled:
      return stallMs_;
    case Pending::None:
      break;
  }
  return 0;  // bytes that next() has not looked at yet
}

bool Framer::next(Frame& frame, int quietMs) {
  pending_ = Pending::None;
  if (size() == 0) return false;
  frame = Frame{};
  return inPackets_ ? nextPacket(frame, quietMs) : nextCommand(frame, quietMs);
}

bool Framer::nextCommand(Frame& frame, int quietMs) {
  const uint8_t* p = data();
  const std::size_t n = size();
  const auto text = [p](std::size_t len) { return std::string(reinterpret_cast<const char*>(p), len); };
  const auto unknown = [&](std::size_t len) {
    frame.kind = Frame::Kind::Command;
    frame.command = Event::UnknownCommand;
    frame.text = text(len);
    consume(len);
    return true;
  };

  if (!agrees(p, n, kPrefix) || (n < kPrefix.size() && quietMs >= stallMs_)) {
    // Bytes before the next possible command start belong to nothing.
    const uint8_t* j = std::find(p + 1, p + n, uint8_t{'J'});
    const std::size_t len = static_cast<std::size_t>(j - p);
    frame.kind = Frame::Kind::Stray;
    frame.payload.assign(p, p + len);
    consume(len);
    return true;
  }
  if (n < kPrefix.size()) {
    pending_ = Pending::Stalled;
    return false;
  }

  bool couldGrow = false;
  for (const FixedForm& form : kFixedForms) {
    if (n >= form.text.size() && agrees(p, form.text.size(), form.text)) {
      frame.kind = Frame::Kind::Command;
      frame.command = form.kind;
      frame.text = text(form.text.size());
      consume(form.text.size());
      return true;
    }
    // A full match has returned above, so this holds only if the bytes so far are a shorter
    // beginning of the form.
    if (agrees(p, n, form.text)) couldGrow = true;
  }

  if (n >= kUpload.size() && agrees(p, kUpload.size(), kUpload)) {
    std::size_t digits = 0;
    while (kUpload.size() + digits < n && digits < kMaxSizeDigits && isDigit(p[kUpload.size() + digits])) ++digits;
    const std::size_t end = kUpload.size() + digits;
    // The size has no terminator. After "8192" at the end of the buffer another digit may still
    // come, so it is complete only once a further byte follows, ten digits are there, or the line
    // has been quiet for digitGapMs_.
    const bool ended = end < n || digits == kMaxSizeDigits || (digits > 0 && quietMs >= digitGapMs_);
    if (!ended) {
      pending_ = digits > 0 ? Pending::Digits : Pending::Stalled;
      if (digits == 0 && quietMs >= stallMs_) return unknown(n);
      return false;
    }
    if (digits == 0) return unknown(end);
    uint64_t value = 0;
    for (std::size_t i = kUpload.size(); i < end; ++i) value = value * 10 + (p[i] - '0');
    // Ten digits can still exceed 32 bits, as 4294967296 does; the command is then unknown and no
    // packets are expected.
    if (value > UINT32_MAX) return unknown(end);
    frame.kind = Frame::Kind::Command;
    frame.command = Event::UploadCommand;
    frame.text = text(end);
    frame.uploadSize = static_cast<uint32_t>(value);
    consume(end);
    inPackets_ = true;
    return true;
  }
  if (agrees(p, n, kUpload)) couldGrow = true;

  if (couldGrow) {
    if (quietMs >= stallMs_) return unknown(n);
    pending_ = Pending::Stalled;
    return false;
  }

  // An unknown command runs up to the next command or to a quiet line.
  const std::string_view view(reinterpret_cast<const char*>(p), n);
  // Position 0 holds this command's own prefix, so the search begins behind it.
  const std::size_t nextCommand = view.find(kPrefix, 1);
  if (nextCommand != std::string_view::npos) return unknown(nextCommand);
  if (quietMs >= digitGapMs_) return unknown(n);
  pending_ = Pending::Unknown;
  return false;
}

bool Framer::nextPacket(Frame& frame, int quietMs) {
  const uint8_t* p = data();
  const std::size_t n = size();
  const auto broken = [&](std::string why, std::size_t len) {
    frame.kind = Frame::Kind::Broken;
    frame.text = std::move(why);
    consume(len);
    inPackets_ = false;
    return true;
  };

  // A command where a packet header should be: the packets are over.
  if (agrees(p, n, kPrefix)) {
    if (n >= kPrefix.size() || quietMs >= stallMs_) {
      inPackets_ = false;
      return nextCommand(frame, quietMs);
    }
    pending_ = Pending::Stalled;
    return false;
  }
  if (n < 8) {
    if (quietMs >= stallMs_)
      return broken("packet header incomplete: " + std::to_string(n) + " of 8 bytes", n);
    pending_ = Pending::Stalled;
    return false;
  }
  frame.index = bigEndian32(p);
  frame.length = bigEndian32(p + 4);
  // Checked before waiting for the payload, so that an oversized length does not hold up the
  // stream. Only the eight header bytes are dropped; what follows is read as commands.
  if (frame.length > packetSize_)
    return broken("packet " + std::to_string(frame.index) + " announces " + std::to_string(frame.length) +
                      " bytes, more than the packet size " + std::to_string(packetSize_),
                  8);
  const std::size_t payloadEnd = 8 + std::size_t{frame.length};
  if (n < payloadEnd) {
    if (quietMs >= stallMs_)
      return broken("packet " + std::to_string(frame.index) + " incomplete: " + std::to_string(n - 8) + " of " +
                        std::to_string(frame.length) + " payload bytes",
                    n);
    pending_ = Pending::Stalled;
    return false;
  }

  // The trailer: four zero bytes. A short one is followed by the next command,
  // so zero bytes up to the start of "JEXv3/" are taken as all of it.
  const std::size_t available = std::min<std::size_t>(4, n - payloadEnd);
  if (available < 4 && quietMs < stallMs_) {
    pending_ = Pending::Stalled;
    return false;
  }
  const uint8_t* trailer = p + payloadEnd;
  std::size_t zeros = 0;
  while (zeros < available && trailer[zeros] == 0) ++zeros;
  std::size_t trailerLength = available;
  if (zeros < 4) {
    frame.trailerOk = false;
    // With 00 00 'J' 'E' after the payload, zeros is 2 and the rest agrees with the prefix, so two
    // bytes are taken and the command stays whole. With 00 00 05 00 all four are taken as a bad
    // trailer.
    const bool commandFollows = zeros < available && agrees(trailer + zeros, available - zeros, kPrefix);
    if (commandFollows || available < 4) trailerLength = zeros;
  }
  frame.kind = Frame::Kind::Packet;
  frame.payload.assign(p + 8, p + payloadEnd);
  consume(payloadEnd + trailerLength);
  // At a packet size of 8192, a packet of 8192 bytes keeps packets expected, while one of 100 or 0
  // bytes ends them.
  if (frame.length < packetSize_) inPackets_ = false;
  return true;
}

}  // namespace jex::sim
