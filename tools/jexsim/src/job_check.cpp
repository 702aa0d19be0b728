/*
 * Checks a print job and gathers what is wrong with it as messages in JobCheck. checkJob looks at
 * the first four bytes: without the magic the whole job is plain text, otherwise it compares the
 * header block, decrypts the body and strips its padding. Both ways lead to checkJobText, which
 * reads the header lines in their fixed order and then scans the G-code behind them. A wrong value
 * is noted and the check goes on, but a missing header line, or a body that cannot be decrypted,
 * ends it there.
 */
#include "jexsim/job_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "job_cipher.h"

namespace jex::sim {

namespace {

// The array also holds a terminating zero, so comparisons give the length 4 explicitly.
constexpr char kMagic[] = "3DPF";

std::string hexByte(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool isDecimal(std::string_view text) {
  // One leading minus is allowed, but it needs a digit after it: "-" and an empty text are both
  // refused.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number written with "%.2f".
bool isTwoDecimals(std::string_view text) {
  const std::size_t dot = text.find('.');
  // In "12.50" the dot is at 2 and the size is 5, which is 2 + 3. The last test keeps out "1.-5",
  // because isDecimal alone would accept the minus. ".50" fails too, as nothing stands before the
  // dot.
  return dot != std::string_view::npos && isDecimal(text.substr(0, dot)) && text.size() == dot + 3 &&
         isDecimal(text.substr(dot + 1)) && text[dot + 1] != '-';
}

// Reads the header lines one by one, each with the line end it carries.
class HeaderReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit HeaderReader(std::string_view text) : text_(text) {}

  // Takes the next line if it begins with `start`: its value after `start`, and
  // whether it ended in CR LF. The error names the line otherwise.
  bool take(std::string_view start, std::string_view& value, bool& crlf, std::string& error) {
    const std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      error = "header ends before its line \"" + std::string(start) + "\"";
      return false;
    }
    std::string_view line = text_.substr(pos_, end - pos_);
    crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    // On a mismatch pos_ stays where it is, since it moves only past accepted lines. After the
    // last header line position() is therefore the offset of the first G-code byte.
    if (line.substr(0, start.size()) != start) {
      error = "header line " + std::to_string(number_ + 1) + " is \"" + std::string(line.substr(0, 60)) +
              "\", expected \"" + std::string(start) + "...\"";
      return false;
    }
    value = line.substr(start.size());
    pos_ = end + 1;
    ++number_;
    return true;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// The header text: which lines and line ends a job carries depends on whether it
// is a 3w body and, for a plain job, on the machine it names.
bool checkHeader(HeaderReader& reader, bool encrypted, JobCheck& check) {
  std::string error;
  std::string_view value;
  bool crlf = false;
  const auto fail = [&check](std::string why) {
    check.errors.push_back(std::move(why));
    return false;
  };
  // Judges the line read by the latest take(), since each take() overwrites crlf; it has to be
  // called before the next line is read.
  const auto needCrlf = [&](const char* name) {
    if (!crlf) check.errors.push_back(std::string(name) + " line ends in a bare LF, expected CR LF");
  };

  if (!reader.take("; filename = ", value, crlf, error)) return fail(error);
  if (value != "jex.3w") check.errors.push_back("filename line names \"" + std::string(value) + "\", expected jex.3w");
  needCrlf("filename");

  if (!reader.take("; machine = ", value, crlf, error)) return fail(error);
  check.machine = value;
  if (check.machine.empty()) check.errors.push_back("machine line names no machine");
  // Formats with a bare LF after the machine line: the 3w header and the one of
  // the first two machine generations; the others end every line in CR LF.
  const bool longFormat = !encrypted && crlf;
  if (encrypted && crlf) check.errors.push_back("machine line ends in CR LF, expected a bare LF");
  if (!encrypted) {
    const bool early = check.machine == "TamberM1" || check.machine == "TamberM2";
    if (early && crlf) check.errors.push_back("machine line of " + check.machine + " ends in CR LF, expected a bare LF");
    if (!early && check.machine != "TamberM3")
      check.errors.push_back("machine " + check.machine + " is not one of TamberM1, TamberM2, TamberM3");
    if (check.machine == "TamberM3" && !crlf)
      check.errors.push_back("machine line of TamberM3 ends in a bare LF, expected CR LF");
  }

  if (!reader.take("; total_layers = ", value, crlf, error)) return fail(error);
  if (isDecimal(value)) check.totalLayers = std::stoi(std::string(value));
  else check.errors.push_back("total_layers \"" + std::string(value) + "\" is not a number");
  needCrlf("total_layers");

  if (!reader.take("; total_filament = ", value, crlf, error)) return fail(error);
  // Kept as written, because the extruder_filament line must repeat it: "12.50" here asks for
  // "12.50:0.0" there.
  check.totalFilament = value;
  if (!isTwoDecimals(value)) check.errors.push_back("total_filament \"" + std::string(value) + "\" is not a number with two decimals");
  needCrlf("total_filament");

  // Whether this line is expected follows from the end of the machine line, not from the machine
  // name. A plain TamberM3 job with a bare LF there gets an error for it and is then read in the
  // short format.
  if (longFormat) {
    if (!reader.take("; extruder_filament = ", value, crlf, error)) return fail(error);
    if (value != check.totalFilament + ":0.0")
      check.errors.push_back("extruder_filament \"" + std::string(value) + "\", expected \"" + check.totalFilament +
                             ":0.0\"");
    needCrlf("extruder_filament");
  }

  if (!reader.take("; extruder = ", value, crlf, error)) return fail(error);
  if (isDecimal(value)) check.extruder = std::stoi(std::string(value));
  const bool extruderOk = longFormat ? check.extruder >= 1 && check.extruder <= 3 : check.extruder == 1;
  if (!extruderOk)
    check.errors.push_back("extruder \"" + std::string(value) + "\", expected " + (longFormat ? "1, 2 or 3" : "1"));
  needCrlf("extruder");
  return true;
}

// Reports the first offending byte only. `offset` is the header's length, so the position in the
// message counts from the start of the text: index 5 behind a header of 120 bytes is reported as
// 125.
void checkGcode(std::string_view gcode, std::size_t offset, JobCheck& check) {
  for (std::size_t i = 0; i < gcode.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control bytes; as
    // unsigned values they pass.
    const auto c = static_cast<uint8_t>(gcode[i]);
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
      check.errors.push_back("G-code holds the control byte " + hexByte(c) + " at offset " + std::to_string(offset + i));
      return;
    }
  }
}

}  // namespace

// The block that checkJob expects at the start of a 3w job. The comparison covers all of it, so
// the zeros between the fields are required as well.
std::vector<uint8_t> headerBlock3w() {
  std::vector<uint8_t> block(kHeaderBlockSize, 0);
  // Writes without a bounds check, so the block must reach at least to the end of the last field,
  // 4712 + 4 = 4716 bytes.
  const auto put = [&block](std::size_t offset, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  put(0, {'3', 'D', 'P', 'F', 'N', 'K', 'G', '1', '3', 'W', 'T', 'W'});
  put(12, {0x01, 0x02, 0x00, 0x00});  // 513, little-endian
  put(16, {0x00, 0x00, 0x12, 0x4C});  // 4684, big-endian
  put(4704, {'T', 'a', 'g', 'E', 'J', '2', '5', '6'});
  put(4712, {0x00, 0x00, 0x01, 0xC0});  // 448, big-endian
  return block;
}

JobCheck checkJobText(std::string_view text, bool encrypted) {
  JobCheck check;
  check.format = encrypted ? JobFormat::Encrypted : JobFormat::Plain;
  check.text = text;
  HeaderReader reader(text);
  // The two byte counts are set only after a complete header; together they then make up the size
  // of the text.
  if (checkHeader(reader, encrypted, check)) {
    check.headerBytes = reader.position();
    check.gcodeBytes = text.size() - check.headerBytes;
    checkGcode(text.substr(check.headerBytes), check.headerBytes, check);
  }
  return check;
}

JobCheck checkJob(const std::vector<uint8_t>& job, std::string_view key) {
  // The size is tested first so that memcmp has four bytes to read. A shorter job, even an empty
  // one, is checked as plain text.
  if (job.size() < 4 || std::memcmp(job.data(), kMagic, 4) != 0)
    return checkJobText(std::string_view(reinterpret_cast<const char*>(job.data()), job.size()), false);

  JobCheck check;
  check.format = JobFormat::Encrypted;
  if (job.size() < kHeaderBlockSize) {
    check.errors.push_back("3w job of " + std::to_string(job.size()) + " bytes is shorter than its header block");
    return check;
  }
  const std::vector<uint8_t> block = headerBlock3w();
  // The size check above guarantees that the job has a byte for each one in the block. Only the
  // first difference is reported, and the body is still checked after it.
  const auto differ = std::mismatch(block.begin(), block.end(), job.begin());
  if (differ.first != block.end())
    check.errors.push_back("header block differs at offset " + std::to_string(differ.first - block.begin()) + ": " +
                           hexByte(*differ.second) + ", expected " + hexByte(*differ.first));

  const std::size_t bodySize = job.size() - kHeaderBlockSize;
  // Refusing an empty body also ensures that the decrypted data has the last sixteen bytes which
  // the padding test reads.
  if (bodySize == 0 || bodySize % 16 != 0) {
    check.errors.push_back("3w body of " + std::to_string(bodySize) + " bytes is not a whole number of 16-byte blocks");
    return check;
  }
  if (key.size() != 32) {
    check.errors.push_back("no 32-character key: the 3w body is not checked");
    return check;
  }
  std::vector<uint8_t> plain;
  std::string error;
  if (!decryptBlocks(job.data() + kHeaderBlockSize, bodySize, key, plain, &error)) {
    check.errors.push_back("3w body: " + error);
    return check;
  }
  // The plain text is a whole number of blocks already, so the block padding is
  // one full block of sixteen bytes of 16.
  if (!std::all_of(plain.end() - 16, plain.end(), [](uint8_t b) { return b == 0x10; })) {
    check.errors.push_back("3w body does not end in a full block of PKCS#7 padding (wrong key or broken body)");
    return check;
  }
  // A body of 64 bytes leaves 48 bytes of text.
  plain.resize(plain.size() - 16);

  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  JobCheck textCheck = checkJobText(text, true);
  textCheck.decrypted = true;
  // Counts the line feeds that end the text: in "G1\n\n\n" the size is 5 and the last other
  // character is at 1, so 5 - 2 = 3. A text of nothing but line feeds counts in full.
  textCheck.trailingLf = text.size() - (text.find_last_not_of('\n') == std::string_view::npos
                                            ? 0
                                            : text.find_last_not_of('\n') + 1);
  // checkJobText starts a fresh result, so a header block error found earlier is carried over,
  // ahead of the errors in the text.
  textCheck.errors.insert(textCheck.errors.begin(), check.errors.begin(), check.errors.end());
  return textCheck;
}

}  // namespace jex::sim
