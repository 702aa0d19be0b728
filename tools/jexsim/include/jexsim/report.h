#pragma once
// What the virtual printer received and what it made of it: the commands in
// arrival order, one report per upload with the check of every packet and of the
// job, and counters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jexsim/settings.h"

namespace jex::sim {

struct ReceivedCommand {
  Event kind = Event::UnknownCommand;
  std::string text;  // the bytes as they arrived
  uint32_t uploadSize = 0;  // the size of an upload command
};

// One packet as framed by its header, and what the firmware expected there.
struct PacketCheck {
  uint32_t index = 0;
  uint32_t length = 0;
  uint32_t expectedIndex = 0;
  uint32_t expectedLength = 0;  // the smaller of the packet size and the bytes still announced
  bool trailerOk = true;        // four zero bytes after the payload
  bool ok() const { return index == expectedIndex && length == expectedLength && trailerOk; }
};

// The check of a received job: a plain job is the header text and the G-code; an
// encrypted (3w) job is the 8192-byte header block and the AES-256 body.
struct JobCheck {
  JobFormat format = JobFormat::Unknown;
  bool decrypted = false;
  std::string machine;
  int totalLayers = -1;
  std::string totalFilament;  // as written, two decimals
  int extruder = -1;
  std::size_t headerBytes = 0;
  std::size_t gcodeBytes = 0;  // after the header; for 3w jobs including the LF padding
  std::size_t trailingLf = 0;  // LF bytes at the end of a 3w plain text (padding or G-code)
  std::string text;            // the job text: the plain job, or the decrypted 3w body without its block padding
  std::vector<std::string> errors;
  bool ok() const { return errors.empty(); }
};

enum class UploadEnd {
  InProgress,
  Finished,   // the finish command arrived
  Abandoned,  // another command arrived, a packet header was broken, or the data stalled
  Refused,    // the firmware answered with an error line (a Reply fault)
  HungUp,     // the pseudo-terminal was closed during the upload
};

struct UploadReport {
  uint32_t announcedSize = 0;
  uint64_t receivedBytes = 0;  // payload bytes
  uint32_t packets = 0;
  UploadEnd end = UploadEnd::InProgress;
  std::vector<PacketCheck> packetChecks;
  std::vector<std::string> errors;  // transfer errors: packet sequence, lengths, trailers, totals
  JobCheck job;                     // made when the finish command arrives
  std::vector<uint8_t> payload;     // the reassembled job bytes (see Settings::keepPayload)
  // Abandoned, then a cancel command arrived before any other upload: the host
  // gave the job up on purpose, and what ended the upload (the next command,
  // or a packet cut short) is no longer among the errors.
  bool cancelled = false;
  bool ok() const { return end == UploadEnd::Finished && errors.empty() && job.ok(); }
  // What the printer makes of it: "ok", "cancelled" (given up by the host with
  // nothing wrong in what arrived before) or "bad".
  const char* verdict() const {
    if (ok()) return "ok";
    return cancelled && errors.empty() ? "cancelled" : "bad";
  }
};

struct Counters {
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
  uint64_t strayBytes = 0;  // bytes that belong to no command or packet
  uint32_t commands = 0;    // every command, unknown ones included
  uint32_t statusQueries = 0;
  uint32_t cancels = 0;
  uint32_t cartridgeQueries = 0;
  uint32_t temperatureQueries = 0;
  uint32_t unknownCommands = 0;
  uint32_t uploadsStarted = 0;
  uint32_t uploadsEnded = 0;  // finished, abandoned, refused or hung up
  uint32_t packets = 0;
  uint32_t badPackets = 0;
  uint32_t finishWithoutUpload = 0;
  uint32_t replies = 0;       // replies written (a reply may hold several lines)
  uint32_t faultsFired = 0;
  uint32_t hostOpens = 0;   // times the host side was found open after being closed
  uint32_t hostCloses = 0;  // times the host side was found closed after being open
  bool hungUp = false;
};

// The one-line JSON summary: bytes, packets, verdict ("ok", "bad" or "none" when
// nothing was uploaded) and errors of the last upload, and the counts.
std::string summaryJson(const UploadReport* lastUpload, const Counters& counters);

const char* eventName(Event event);

}  // namespace jex::sim
