#pragma once
// How a model takes its upload: the packet size, which sends wait for a reply
// and which replies end the wait, the pauses, when the upload gives up, and
// what is logged. Made once from the device's id; the transfer's steps ask
// this table and never the model.
#include <cstdint>
#include <string_view>

namespace jex {

struct UploadBehaviour {
  uint32_t packetSize;           // payload bytes per packet
  bool waitAfterCommand;         // the upload command waits for a reply
  bool waitAfterFullPacket;      // a packet of packetSize bytes waits for a reply
  bool waitAfterLastPacket;      // the short last packet waits as well
  bool waitAfterFinish;          // the finish command waits; the next reply line ends the upload
  bool okThenDollar;             // an "ok" ends no wait; a "$" line after it does
  bool unknownLineAcknowledges;  // an unrecognised line counts as the packet's answer
  bool dumpSentBuffers;          // every sent buffer goes to the log as text
  uint32_t blockedTurnPauseMs;   // pause of a turn that can send nothing (0: none, nor its log line)
  int32_t maxBlockedTurns;       // such turns in a row before the upload gives up (0: no limit)
  // Without a turn limit: how long after its last send an upload that can send
  // nothing (a write in flight or a reply awaited) gives up, whatever arrives
  // meanwhile (0: no limit).
  uint32_t blockedTimeLimitMs;
};

UploadBehaviour UploadBehaviourFor(std::u16string_view deviceId);

}  // namespace jex
