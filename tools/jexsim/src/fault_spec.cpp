/*
 * Parses a fault written as KIND@EVENT, optionally followed by #PACKET, *TIMES and =TEXT, into a
 * Fault. parseFault cuts the text apart from its outer marks inwards, until only the event name is
 * left for the table lookup. What =TEXT may hold depends on the kind: escaped bytes that go
 * through unescape, a line length, or nothing. The first problem found ends the parse with no
 * fault and a message in `error`, if the caller passed one.
 */
#include "jexsim/fault_spec.h"

#include <charconv>
#include <utility>

namespace jex::sim {

namespace {

struct Named {
  std::string_view name;
  int value;
};

// The values are stored as int so that one lookUp serves both tables; parseFault casts the result
// back to the enum of the table it searched.
constexpr Named kKinds[] = {
    {"reply", static_cast<int>(FaultKind::Reply)},       {"silence", static_cast<int>(FaultKind::Silence)},
    {"hangup", static_cast<int>(FaultKind::HangUp)},     {"garbage", static_cast<int>(FaultKind::Garbage)},
    {"longline", static_cast<int>(FaultKind::LongLine)},
};

constexpr Named kEvents[] = {
    {"any", static_cast<int>(Event::Any)},
    {"status", static_cast<int>(Event::StatusQuery)},
    {"cancel", static_cast<int>(Event::CancelCommand)},
    {"cartridge", static_cast<int>(Event::CartridgeQuery)},
    {"temperature", static_cast<int>(Event::TemperatureQuery)},
    {"upload", static_cast<int>(Event::UploadCommand)},
    {"packet", static_cast<int>(Event::Packet)},
    {"finish", static_cast<int>(Event::UploadFinish)},
    {"unknown", static_cast<int>(Event::UnknownCommand)},
};

template <std::size_t N>
std::optional<int> lookUp(const Named (&table)[N], std::string_view name) {
  for (const Named& entry : table)
    if (entry.name == name) return entry.value;
  return std::nullopt;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "3x" stops short of the end, an empty text has no digits,
  // and a value too large for T sets ec. from_chars takes no leading space or plus sign.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // i stands on the 'x' and both digits must lie inside the text: in "\x4" i is 1 and the
        // size 3, so 1 + 2 >= 3 refuses it. "\x41" gives 4 * 16 + 1 = 65, an 'A'.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<Fault> parseFault(std::string_view spec, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<Fault> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  Fault fault;
  std::optional<std::string_view> text;
  // The text is split off first, at the first '=', so it may itself hold '@', '*', '#' or further
  // '=' signs.
  if (const std::size_t equals = spec.find('='); equals != std::string_view::npos) {
    text = spec.substr(equals + 1);
    spec = spec.substr(0, equals);
  }
  const std::size_t at = spec.find('@');
  if (at == std::string_view::npos) return fail("a fault needs KIND@EVENT");
  const auto kind = lookUp(kKinds, spec.substr(0, at));
  if (!kind) return fail("unknown fault kind \"" + std::string(spec.substr(0, at)) + "\"");
  fault.kind = static_cast<FaultKind>(*kind);
  spec = spec.substr(at + 1);

  // TIMES is cut off before PACKET, so the order in the spec is fixed: "packet#3*2" gives times 2
  // and packet 3, while "packet*2#3" fails because "2#3" is not a number.
  if (const std::size_t star = spec.find('*'); star != std::string_view::npos) {
    const auto times = number<unsigned>(spec.substr(star + 1));
    if (!times) return fail("*TIMES needs a number");
    fault.times = *times;
    spec = spec.substr(0, star);
  }
  if (const std::size_t hash = spec.find('#'); hash != std::string_view::npos) {
    const auto packet = number<int64_t>(spec.substr(hash + 1));
    if (!packet || *packet < 0) return fail("#PACKET needs a packet index");
    fault.packet = *packet;
    spec = spec.substr(0, hash);
  }
  const auto event = lookUp(kEvents, spec);
  if (!event) return fail("unknown event \"" + std::string(spec) + "\"");
  fault.at = static_cast<Event>(*event);
  if (fault.packet >= 0 && fault.at != Event::Packet) return fail("#PACKET goes with the event packet only");

  switch (fault.kind) {
    case FaultKind::Reply:
    case FaultKind::Garbage: {
      if (!text || text->empty()) return fail("this fault needs =TEXT");
      const auto bytes = unescape(*text);
      if (!bytes) return fail("bad escape in \"" + std::string(*text) + "\"");
      fault.text = *bytes;
      break;
    }
    // Without =TEXT the length keeps the value a new Fault starts with.
    case FaultKind::LongLine:
      if (text) {
        const auto length = number<std::size_t>(*text);
        if (!length) return fail("longline needs =LENGTH");
        fault.length = *length;
      }
      break;
    case FaultKind::Silence:
    case FaultKind::HangUp:
      if (text) return fail("this fault takes no =TEXT");
      break;
  }
  return fault;
}

}  // namespace jex::sim
