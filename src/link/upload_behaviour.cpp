#include "link/upload_behaviour.h"

#include "device/supported_devices.h"
#include "link/upload_packets.h"

namespace jex {

namespace {

constexpr uint32_t kPlusPauseMs = 100;
constexpr int32_t kPlusMaxBlockedTurns = 50;
// The inactivity limit of one wait: a reply that has not come this long after
// its send is not coming.
constexpr uint32_t kReplyLimitMs = 3000;

}  // namespace

UploadBehaviour UploadBehaviourFor(std::u16string_view deviceId) {
  // A model may be in more than one family list; each behaviour follows from
  // its own family, so such a model combines them.
  const bool encoding = IsEncodingDevice(deviceId);
  const bool plus = IsPlusSeriesDevice(deviceId);
  const bool super = IsSuperDevice(deviceId);
  UploadBehaviour b{};
  b.packetSize = super ? kSuperPacketSize : kPacketSize;
  b.waitAfterCommand = super;
  b.waitAfterFullPacket = plus || super;
  b.waitAfterLastPacket = super;
  b.waitAfterFinish = super;
  b.okThenDollar = super;
  b.unknownLineAcknowledges = !plus;
  b.dumpSentBuffers = !encoding;
  b.blockedTurnPauseMs = plus ? kPlusPauseMs : 0;
  b.maxBlockedTurns = plus ? kPlusMaxBlockedTurns : 0;
  b.blockedTimeLimitMs = b.maxBlockedTurns != 0 ? 0 : kReplyLimitMs;
  return b;
}

}  // namespace jex
