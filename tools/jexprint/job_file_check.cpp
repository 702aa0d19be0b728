#include "job_file_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string_view>

#include "file_bytes.h"
#include "hresult_text.h"
#include "job_file.h"

namespace fs = std::filesystem;

namespace jexprint {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool StartsNumber(char c) { return IsDigit(c) || c == '-' || c == '+' || c == '.'; }

// Of a line longer than this only its start is looked at, so that a file
// without line ends is not gathered in memory whole.
constexpr size_t kLineKept = 4096;

// Reads a job file in blocks: the content check classifies its bytes, and its
// moves are found line by line.
class FactsReader {
 public:
  explicit FactsReader(JobFileFacts& facts) : facts_(facts) {}

  void Block(const char* data, size_t size) {
    content_.Feed(data, size);
    size_t begin = 0;
    while (begin < size) {
      const void* lf = std::memchr(data + begin, '\n', size - begin);
      const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : size;
      if (!lf) {
        Keep(data + begin, end - begin);
        break;
      }
      if (pending_.empty()) {
        Line(std::string_view(data + begin, std::min(end - begin, kLineKept)));
      } else {
        Keep(data + begin, end - begin);
        Line(pending_);
        pending_.clear();
      }
      begin = end + 1;
    }
  }

  void End() {
    if (!pending_.empty()) Line(pending_);
    content_.End();
    static_cast<JobContentFacts&>(facts_) = content_.facts();
  }

 private:
  // Appends no more than the room left up to kLineKept: with 4000 characters held and 500 offered
  // it takes 96, and once full it takes none. The inner min keeps the unsigned subtraction from
  // wrapping.
  void Keep(const char* data, size_t size) {
    pending_.append(data, std::min(size, kLineKept - std::min(kLineKept, pending_.size())));
  }

  // One line without its LF: a move is G0 to G3 with an X or Y word in the
  // code before any ";" comment, or an arc (G2, G3) with a centre offset (I or
  // J), which draws a full circle without them.
  void Line(std::string_view line) {
    // Counted before any return, so that lines without a move keep the numbering in step with the
    // file.
    const int64_t number = line_++;
    if (const size_t comment = line.find(';'); comment != std::string_view::npos) line = line.substr(0, comment);
    size_t p = 0;
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p < line.size() && line[p] == 'N') {
      while (p < line.size() && !IsBlank(line[p])) ++p;
      while (p < line.size() && IsBlank(line[p])) ++p;
    }
    if (p >= line.size() || line[p] != 'G') return;
    ++p;
    int code = 0;
    const size_t digits = p;
    while (p < line.size() && IsDigit(line[p]) && code < 1000) code = code * 10 + (line[p++] - '0');
    // Needs a digit and no decimal point: "G01" gives 1 and passes, while "G", "G2.1" and "G28"
    // return here. The digit loop stops once code reaches 1000, so a long number cannot overflow.
    if (p == digits || (p < line.size() && line[p] == '.') || code > 3) return;
    bool moves = false;
    for (size_t i = p; i + 1 < line.size(); ++i) {
      // A word counts only after a blank and before the start of a number: "G2 I5" is a move, "G1
      // I5" is not. The index i - 1 is valid because p already lies behind the G.
      if (!IsBlank(line[i - 1]) || !StartsNumber(line[i + 1])) continue;
      if (line[i] == 'X' || line[i] == 'Y' || (code >= 2 && (line[i] == 'I' || line[i] == 'J'))) moves = true;
    }
    if (!moves) return;
    ++facts_.moves;
    if (number <= kEarlyLines) facts_.earlyMoveLines.push_back(number);
  }

  JobFileFacts& facts_;
  JobContentCheck content_;
  std::string pending_;
  int64_t line_ = 1;  // the number of the next line handed to Line()
};

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

JobFileFacts ReadJobFileFacts(const std::string& path, const JobBlockReader& alsoRead) {
  JobFileFacts facts;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    facts.directory = true;
    return facts;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return facts;
  FactsReader reader(facts);
  facts.readable = ForEachBlock(in, [&](const char* data, size_t size) {
    reader.Block(data, size);
    if (alsoRead) alsoRead(data, size);
  });
  reader.End();
  return facts;
}

std::optional<JobFileFacts> CheckJobFile(const std::string& path, Streams io, const JobBlockReader& alsoRead) {
  if (const std::string problem = JobFileProblem(path); !problem.empty()) {
    io.err << "jexprint: cannot read the job file '" << path << "': " << problem << "\n";
    return std::nullopt;
  }
  JobFileFacts facts = ReadJobFileFacts(path, alsoRead);
  if (const std::string refusal = JobFileRefusal(facts, path); !refusal.empty()) {
    io.err << "jexprint: " << refusal << "\n";
    return std::nullopt;
  }
  return facts;
}

std::string JobFileRefusal(const JobFileFacts& facts, const std::string& path) {
  if (facts.directory) return "'" + path + "' is a folder, not a job file";
  if (!facts.readable) return "cannot read the job file '" + path + "'";
  return ContentProblemSentence(ContentProblemOf(facts), facts, path);
}

std::vector<std::string> JobTextWarnings(const JobFileFacts& facts) {
  std::vector<std::string> warnings;
  if (facts.moves == 0)
    warnings.push_back("the job has no move in X or Y at all: the printer will not print anything");
  if (facts.controlBytes > 0)
    warnings.push_back("the job holds " + Plural(facts.controlBytes, "control character", "control characters") +
                       " (the first on line " + std::to_string(facts.firstControlLine) +
                       "), which the printer may refuse");
  return warnings;
}

std::vector<std::string> JobMoveWarnings(const JobFileFacts& facts, const JobTurn& turn) {
  std::vector<std::string> warnings;
  const std::string from = "line " + std::to_string(turn.skipLine);
  const std::string bed = "the centre of the " + std::to_string(turn.printBedWidth) + " mm bed";

  std::vector<int64_t> early;
  for (int64_t line : facts.earlyMoveLines) {
    if (line >= turn.skipLine) break;
    early.push_back(line);
  }
  if (!early.empty()) {
    warnings.push_back((early.size() == 1 ? "line " : "lines ") + LineList(early, early.size()) +
                       (early.size() == 1 ? " moves" : " move") + " in X or Y before " + from +
                       ", where the library starts turning the job: " + (early.size() == 1 ? "it prints" : "they print") +
                       " where the slicer put " + (early.size() == 1 ? "it" : "them") +
                       ", while the rest of the job prints turned half a turn about " + bed);
  }
  return warnings;
}

int ReportJobMoves(const JobFileFacts& facts, const std::optional<JobTurn>& turn, bool strict, Streams io) {
  // With no turn to compare the moves against, even strict does not refuse.
  if (!turn) {
    io.out << "(the library does not say from which line it turns the job; the moves before it are not checked)\n";
    return kExitOk;
  }
  if (turn->skipLine > 1)
    io.out << "The library leaves lines 1 to " << turn->skipLine - 1 << " as they are and turns X and Y from line "
           << turn->skipLine << " on";
  else
    io.out << "The library turns X and Y on every line";
  io.out << " half a turn about the centre of the " << turn->printBedWidth << " mm bed.\n";
  const std::vector<std::string> warnings = JobMoveWarnings(facts, *turn);
  for (const std::string& warning : warnings)
    io.err << "jexprint: " << (strict ? "refused (--strict): " : "warning: ") << warning << "\n";
  if (warnings.empty()) return kExitOk;
  if (strict) return kExitJobFile;
  io.err << "jexprint: the job goes to the printer as it is; --strict refuses such a job\n";
  return kExitOk;
}

std::string LineList(const std::vector<int64_t>& lines, uint64_t total) {
  constexpr size_t kShown = 5;
  std::ostringstream text;
  const size_t shown = std::min(lines.size(), kShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text << (i + 1 == shown && total == shown ? " and " : ", ");
    text << lines[i];
  }
  if (total > shown) text << " and " << (total - shown) << " more";
  return text.str();
}

}  // namespace jexprint
