#include "jexsim/command_line.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "jexsim/fault_spec.h"

namespace jex::sim {

// The defaults named in this text are written out by hand; they must be kept in step with the
// initial values in Settings, with applyModel and with the options that the parser accepts.
const char kHelpText[] = R"(Usage: jexsim --model MODEL [options]

A virtual printer on a new pseudo-terminal. The first line on stdout is the
terminal's device path; the printer then answers commands written to it until
it is killed, stdin closes, or a hang-up fault closes the terminal. At the end
a one-line JSON summary of the last upload goes to stdout: bytes, packets,
verdict ("ok", "bad", "none", or "cancelled" for an upload the host gave up
with a cancel command, nothing wrong in what had arrived), errors, and counts.
The exit code is 3 when the last upload's verdict is bad, else 0.

Model (required):
  --model MODEL         plain         one cartridge, plain jobs, "ok" per packet
                        duo           two cartridges, plain jobs, "ok" per packet
                        encoding      one cartridge, 3w jobs, "ok" per packet
                        professional  two cartridges, 3w jobs, "ok" per packet
                        plus          one cartridge, plain jobs, "ok" per full packet
                        super         one cartridge, 3w jobs, 65536-byte packets; "ok"
                                      then a "$" line for the upload command, every
                                      packet and the finish command
Device:
  --link PATH           also make PATH a symlink to the device (removed at exit)
  --forever             ignore stdin: run until killed
  --trace               write one line per command, packet and reply to stderr
Status ("JEXv3/query=j" answers "j:STATE,FIELDS"):
  --state N             the state now (default 10; 9700 is busy)
  --fields TEXT         what follows the state and its comma (default 0)
  --after-upload LIST   states the status queries after a good upload run
                        through, the last one stays (default 2,5,8,10)
  --after-cancel LIST   the same after an accepted cancel (default 9602,10)
  --after-error LIST    the same after a bad or refused upload (default 9511)
  --cancel-reply TEXT   the answer to "JEXv3/config=print:[cancel]" (default ok; E0)
Cartridges and temperatures:
  --cartridge1 MDC      the first cartridge: material code M (- A F P V), digit D,
                        colour code C; answered as "w:1,XXMDC" (default P1G)
  --cartridge2 MDC      a second cartridge, answered as "w:2,XXMDC"
  --no-cartridge2       one extruder only
  --nozzle TEXT         the nozzle temperature of {"nozzle":"..","bed":".."} (210)
  --bed TEXT            the bed temperature (90)
Jobs:
  --key-file F          the 32-character key that decrypts 3w jobs (the first
                        line of F); without it a 3w job's body is not checked
                        and its verdict is bad
  --save PATH           save each finished job there (a 3w job decrypted)
  --any-job             take plain and 3w jobs whatever the model
Replies:
  --silent-packets      plain models: answer packets with nothing
  --line-end LF|CRLF|CR the line end of every reply line (default LF)
  --delay MS            wait MS milliseconds before each reply
  --one-byte            write every reply one byte at a time
  --split N             write every reply in two pieces, the first N bytes long
  --gap MS              the pause between pieces (default 1)
Faults (repeatable):
  --fault KIND@EVENT[#PACKET][*TIMES][=TEXT]
      KIND   reply     answer TEXT instead ("\n" separates lines), for example
                       E5, E0, TAMAPP_ERR@1, TAMAPP_ACK@1, no
             silence   answer nothing from this event on
             hangup    close the terminal when the event arrives
             garbage   send the bytes TEXT before the reply
             longline  send a line of TEXT characters (default 2000) before the reply
      EVENT  any status cancel cartridge temperature upload packet finish unknown
      #PACKET   with packet: only the packet of that index
      *TIMES    fire on the first TIMES matching events only
      TEXT takes the escapes \n \r \t \\ \xHH.
      Examples: --fault 'reply@packet#3=E5'  --fault 'silence@packet#2'
                --fault 'hangup@packet#1'    --fault 'longline@status=2000'
Framing:
  --digit-gap MS        quiet time that ends an upload size or unknown command (30)
  --stall MS            quiet time after which a partial command or packet is
                        given up (1500)
  --help                this text
)";

namespace {

// Accepts a decimal number only if it fills the whole text: "10" and "-1" pass, while "10x", "+1",
// an empty text and a number too large for int give nothing.
std::optional<int> toInt(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits at commas and needs a number in each place, so an empty text, "2,,5" and "2," are all
// refused.
std::optional<std::vector<int>> toList(const std::string& text) {
  std::vector<int> values;
  std::size_t start = 0;
  // The bound includes the end of the text so that an empty last item is still seen and refused.
  // For "2,5,8,10", 8 characters long, the last item sets `start` to 9 and the loop ends.
  while (start <= text.size()) {
    // Without a further comma, find gives npos; limiting it to the text's size keeps `comma + 1`
    // from wrapping round to 0 and starting over.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const auto value = toInt(text.substr(start, comma - start));
    if (!value) return std::nullopt;
    values.push_back(*value);
    start = comma + 1;
  }
  return values;
}

// Takes the three characters by position: "P1G" is material P, digit 1, colour G. Only the length
// decides whether the text is accepted.
std::optional<Cartridge> toCartridge(const std::string& text) {
  if (text.size() != 3) return std::nullopt;
  return Cartridge{text[0], text[1], text[2]};
}

// Reads the first line of the file as the key. `key` is assigned only after every check has
// passed, so a failure leaves it unchanged.
bool readKey(const std::string& path, std::string& key, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the key file " + path;
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cuts at the first CR or LF, so files with either kind of line end work; without a line end the
  // whole text is kept.
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.size() != 32) {
    error = "the key file " + path + " does not hold 32 characters on its first line";
    return false;
  }
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) {
      error = "the key in " + path + " holds a byte that is not printable ASCII";
      return false;
    }
  }
  key = text;
  return true;
}

}  // namespace

// Looks the name up in a fixed table, with upper and lower case distinct. An unknown name changes
// nothing and gives false.
bool applyModel(const std::string& name, Settings& settings) {
  // The first cartridge is kept across a change of model; one with default values serves when the
  // list is empty.
  const Cartridge first = settings.cartridges.empty() ? Cartridge{} : settings.cartridges.front();
  const Cartridge second{'A', '1', 'B'};
  struct Model {
    const char* name;
    ModelKind kind;
    int extruders;
    JobFormat job;
  };
  static const Model kModels[] = {
      {"plain", ModelKind::Plain, 1, JobFormat::Plain},
      {"duo", ModelKind::Plain, 2, JobFormat::Plain},
      {"encoding", ModelKind::Plain, 1, JobFormat::Encrypted},
      {"professional", ModelKind::Plain, 2, JobFormat::Encrypted},
      {"plus", ModelKind::Plus, 1, JobFormat::Plain},
      {"super", ModelKind::Super, 1, JobFormat::Encrypted},
  };
  for (const Model& model : kModels) {
    if (name != model.name) continue;
    settings.model = model.kind;
    settings.expectedJob = model.job;
    // The list is rebuilt, so going from a two-extruder model to a single one drops the second
    // cartridge.
    settings.cartridges = {first};
    if (model.extruders == 2) settings.cartridges.push_back(second);
    return true;
  }
  return false;
}

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine line;
  bool haveModel = false;
  // These four wait until the loop is over, so that their place before or after --model makes no
  // difference.
  std::optional<Cartridge> cartridge1;
  std::optional<Cartridge> cartridge2;
  bool noCartridge2 = false;
  bool anyJob = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Moves `i` on to the value, so the loop does not take it for an option. `option` still refers
    // to the earlier argument, which keeps the messages below right.
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        error = option + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    // Gives nullopt so that a caller can set the message and leave the parser in one return
    // statement.
    const auto bad = [&](const std::string& text) {
      error = "bad value for " + option + ": " + text;
      return std::nullopt;
    };
    Settings& s = line.settings;
    if (option == "--help" || option == "-h") {
      line.help = true;
    } else if (option == "--forever") {
      line.ignoreStdin = true;
    } else if (option == "--trace") {
      line.trace = true;
    } else if (option == "--silent-packets") {
      s.plainAnswersPackets = false;
    } else if (option == "--one-byte") {
      s.oneBytePieces = true;
    } else if (option == "--no-cartridge2") {
      noCartridge2 = true;
    } else if (option == "--any-job") {
      anyJob = true;
    } else {
      // All options from here on take a value. It is used as it stands, even when it begins with
      // dashes, which lets "--state -1" work.
      const std::string* text = value();
      if (!text) return std::nullopt;
      if (option == "--model") {
        // A repeated --model applies the later one, whose kind, job format and cartridge count
        // replace the earlier ones.
        if (!applyModel(*text, s)) return bad(*text);
        haveModel = true;
      } else if (option == "--link") {
        line.link = *text;
      } else if (option == "--state") {
        // Any int is taken as a state, negative ones included, unlike the times and sizes further
        // down.
        const auto n = toInt(*text);
        if (!n) return bad(*text);
        s.statusState = *n;
      } else if (option == "--fields") {
        s.statusFields = *text;
      } else if (option == "--after-upload" || option == "--after-cancel" || option == "--after-error") {
        const auto list = toList(*text);
        if (!list) return bad(*text);
        (option == "--after-upload" ? s.statesAfterUpload
                                    : option == "--after-cancel" ? s.statesAfterCancel : s.statesAfterError) = *list;
      } else if (option == "--cancel-reply") {
        s.cancelReply = *text;
      } else if (option == "--cartridge1" || option == "--cartridge2") {
        const auto c = toCartridge(*text);
        if (!c) return bad(*text);
        (option == "--cartridge1" ? cartridge1 : cartridge2) = c;
      } else if (option == "--nozzle") {
        s.nozzle = *text;
      } else if (option == "--bed") {
        s.bed = *text;
      } else if (option == "--key-file") {
        // readKey has already put its own reason in `error`, so the general message for a bad
        // value is not used.
        if (!readKey(*text, s.key, error)) return std::nullopt;
      } else if (option == "--save") {
        s.savePath = *text;
      } else if (option == "--line-end") {
        if (*text == "LF" || *text == "lf") s.lineEnd = "\n";
        else if (*text == "CRLF" || *text == "crlf") s.lineEnd = "\r\n";
        else if (*text == "CR" || *text == "cr") s.lineEnd = "\r";
        else return bad(*text);
      } else if (option == "--delay" || option == "--gap" || option == "--split" || option == "--digit-gap" ||
                 option == "--stall") {
        const auto n = toInt(*text);
        // Zero is allowed: for --split it means that replies are written whole. Negative numbers
        // must stop here because the split length is stored unsigned.
        if (!n || *n < 0) return bad(*text);
        if (option == "--delay") s.replyDelayMs = *n;
        else if (option == "--gap") s.pieceGapMs = *n;
        else if (option == "--split") s.splitAfter = static_cast<std::size_t>(*n);
        else if (option == "--digit-gap") s.digitGapMs = *n;
        else s.stallMs = *n;
      } else if (option == "--fault") {
        std::string why;
        const auto fault = parseFault(*text, &why);
        if (!fault) return bad(*text + " (" + why + ")");
        // Each --fault adds to the list, in the order of the command line.
        s.faults.push_back(*fault);
      } else {
        error = "unknown option " + option;
        return std::nullopt;
      }
    }
  }
  // Help needs no model, so it is answered before that check. The loop has still gone through all
  // the arguments, and a bad one among them fails the parse even with --help.
  if (line.help) return line;
  if (!haveModel) {
    error = "--model is required";
    return std::nullopt;
  }
  // The list is never empty here, since a model was applied and applyModel puts in at least one
  // cartridge.
  if (cartridge1) line.settings.cartridges.front() = *cartridge1;
  if (cartridge2) {
    // A second cartridge given for a one-extruder model adds the extruder; for a two-extruder
    // model it replaces the built-in A1B.
    if (line.settings.cartridges.size() < 2) line.settings.cartridges.push_back(*cartridge2);
    else line.settings.cartridges[1] = *cartridge2;
  }
  // Comes after the cartridges are placed, so --no-cartridge2 wins over both --cartridge2 and a
  // two-extruder model.
  if (noCartridge2) line.settings.cartridges.resize(1);
  // Overrides the job format that the model has set.
  if (anyJob) line.settings.expectedJob = JobFormat::Unknown;
  return line;
}

}  // namespace jex::sim
