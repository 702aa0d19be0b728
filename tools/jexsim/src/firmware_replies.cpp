#include "firmware_replies.h"

namespace jex::sim {

std::string cartridgeText(const Cartridge& cartridge) {
  return std::string("XX") + cartridge.material + cartridge.digit + cartridge.colour;
}

ReplyLines statusReply(int state, const std::string& fields) {
  return {"j:" + std::to_string(state) + "," + fields};
}

ReplyLines cartridgeReply(const std::vector<Cartridge>& cartridges) {
  ReplyLines lines;
  for (std::size_t i = 0; i < cartridges.size() && i < 2; ++i)
    lines.push_back("w:" + std::to_string(i + 1) + "," + cartridgeText(cartridges[i]));
  return lines;
}

ReplyLines temperatureReply(const std::string& nozzle, const std::string& bed) {
  return {"{\"nozzle\":\"" + nozzle + "\",\"bed\":\"" + bed + "\"}"};
}

ReplyLines uploadReply(const Settings& settings, Event event, uint32_t index, uint32_t length) {
  switch (settings.model) {
    case ModelKind::Plain:
      // Every packet is acknowledged; the commands around them are not.
      if (event == Event::Packet && settings.plainAnswersPackets) return {"ok"};
      return {};
    case ModelKind::Plus:
      // Only a full packet is waited for, so only a full packet is answered.
      if (event == Event::Packet && length == packetSizeFor(ModelKind::Plus)) return {"ok"};
      return {};
    case ModelKind::Super:
      // The host waits for "ok" and then a "$" line after every step.
      if (event == Event::UploadCommand) return {"ok", "$upload"};
      if (event == Event::Packet) return {"ok", "$" + std::to_string(index)};
      if (event == Event::UploadFinish) return {"ok", "$finish"};
      return {};
  }
  return {};
}

}  // namespace jex::sim
