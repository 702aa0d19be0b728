#pragma once
// What the virtual printer is told to be: the kind of model it answers as, the
// states it reports, its cartridges and temperatures, and the faults it shows on
// demand. A plain struct; the simulator copies it and may be given a new one at
// any time (Simulator::update).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jex::sim {

// How the firmware answers during an upload.
enum class ModelKind {
  Plain,  // an "ok" line per packet (or nothing, see Settings::plainAnswersPackets)
  Plus,   // an "ok" line per full packet; nothing for the upload command, the last packet, the finish
  Super,  // an "ok" line, then a line beginning "$", for the upload command, every packet and the finish
};

// Payload bytes per packet that the host uses for a kind of model.
constexpr uint32_t packetSizeFor(ModelKind kind) { return kind == ModelKind::Super ? 65536u : 8192u; }

// What arrived from the host, as the firmware tells the pieces apart. `Any` and
// `Packet` serve as fault triggers only; received commands carry the others.
enum class Event {
  Any,
  StatusQuery,       // "JEXv3/query=j"
  CancelCommand,     // "JEXv3/config=print:[cancel]"
  CartridgeQuery,    // "JEXv3/query=w"
  TemperatureQuery,  // "JEXv3/query=O"
  UploadCommand,     // "JEXv3/upload=3D_Builder.3w,<size>"
  Packet,            // one data packet of an upload
  UploadFinish,      // "JEXv3/uploadDidFinish"
  UnknownCommand,    // "JEXv3/" followed by no known form
};

enum class FaultKind {
  Reply,     // answer `text` instead of the usual reply; "\n" in it separates lines
  Silence,   // answer nothing to this event and to everything after it, until the faults change
  HangUp,    // close the pseudo-terminal when the event arrives, without answering
  Garbage,   // send `text` as raw bytes (no line end) before the reply
  LongLine,  // send a line of `length` characters before the reply
};

// A fault fires on every event it matches, or on the first `times` of them.
struct Fault {
  FaultKind kind = FaultKind::Reply;
  Event at = Event::Any;
  int64_t packet = -1;  // with Event::Packet: the packet index it applies to; -1 for every packet
  std::string text;
  std::size_t length = 2000;
  unsigned times = 0;  // 0: no limit
  bool operator==(const Fault&) const = default;
};

// What a received job is: a plain job (header text and G-code) or an encrypted
// 3w job (header block and AES-256 body).
enum class JobFormat { Unknown, Plain, Encrypted };

// One extruder's cartridge, reported as "w:<n>,XX<material><digit><colour>".
struct Cartridge {
  char material = 'P';  // "-" no cartridge, "A" ABS, "F" flexible, "P" PLA, "V" PVA
  char digit = '1';
  char colour = 'G';  // a colour code: a digit or an upper-case letter
};

struct Settings {
  ModelKind model = ModelKind::Plain;
  bool plainAnswersPackets = true;  // Plain models: "ok" per packet, or silence

  // The state of the status reply "j:<state>,<statusFields>". After an event the
  // state runs through a sequence: each status query takes the next state, and
  // the last one stays. Changing `statusState` through update() drops a running
  // sequence.
  int statusState = 10;
  std::string statusFields = "0";
  std::vector<int> statesAfterUpload = {2, 5, 8, 10};  // printing, cooling, done, completed
  std::vector<int> statesAfterCancel = {9602, 10};     // ending, completed
  std::vector<int> statesAfterError = {9511};          // a refused or broken job

  std::string cancelReply = "ok";  // "ok" or "E0"

  std::vector<Cartridge> cartridges = {Cartridge{}};  // one per extruder: 1 or 2
  std::string nozzle = "210";  // the temperature reply {"nozzle":"<nozzle>","bed":"<bed>"}
  std::string bed = "90";

  // The job format this model takes; a job of the other format is a bad job.
  // Unknown takes both.
  JobFormat expectedJob = JobFormat::Unknown;
  // Where each finished upload's job is saved (a 3w job decrypted); empty: not saved.
  std::string savePath;

  // 32 characters: the key that decrypts received 3w jobs. Empty: the body of a
  // 3w job is not checked and the job's verdict is bad.
  std::string key;

  std::string lineEnd = "\n";
  int replyDelayMs = 0;        // wait before each reply
  bool oneBytePieces = false;  // write replies one byte at a time
  int pieceGapMs = 1;          // pause between one-byte pieces, and before the rest of a split reply
  std::size_t splitAfter = 0;  // write each reply in two pieces, the first this long; 0: whole
  std::vector<Fault> faults;

  // Framing: a size at the end of the upload command (or an unknown command) is
  // complete after this much quiet; a half-received command or packet is given up
  // after `stallMs`.
  int digitGapMs = 30;
  int stallMs = 1500;

  bool keepPayload = true;  // keep the received bytes of each upload in its report

  // Receives one line per event (what arrived, what was answered); called on the
  // simulator's thread without its lock held. Empty: no trace.
  std::function<void(std::string_view)> trace;
};

// The cartridge text after the "w:<n>," prefix.
std::string cartridgeText(const Cartridge& cartridge);

}  // namespace jex::sim
