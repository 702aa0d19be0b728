#pragma once
// The checks `print` makes on a job file before the library gets it: the files
// it refuses (empty, a folder, not text), and warnings about moves that will
// not print the way the rest of the job prints, because the library leaves the
// start of the job as it stands and turns the rest half a turn.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "job_content_check.h"

namespace jexprint {

// What one read of a job file found: its bytes as the content check counts
// them (job_content_check.h), and its moves. Lines are numbered from 1 and end
// at LF, as the library counts them.
struct JobFileFacts : JobContentFacts {
  bool readable = false;
  bool directory = false;
  uint64_t moves = 0;                      // lines that move the head in X or Y (G0 to G3 with X or Y)
  std::vector<int64_t> earlyMoveLines;     // those among the first kEarlyLines lines
};

// Moves are listed by line number up to this line; the library's start-up
// block is far shorter.
constexpr int64_t kEarlyLines = 100000;

// Hands each block it reads to `alsoRead` as well, so that another reader of
// the job (the pre-flight check's) needs no pass of its own.
using JobBlockReader = std::function<void(const char* data, std::size_t size)>;

JobFileFacts ReadJobFileFacts(const std::string& path, const JobBlockReader& alsoRead = {});

// The checks before a job is printed: the file can be read (job_file.h) and
// print takes it. Its facts, or nullopt once the reason is written to
// `io.err` (exit code kExitJobFile).
std::optional<JobFileFacts> CheckJobFile(const std::string& path, Streams io, const JobBlockReader& alsoRead = {});

// Why `print` refuses the file (exit code 6), or an empty text when it takes it.
std::string JobFileRefusal(const JobFileFacts& facts, const std::string& path);

// Warnings on the text of the job that need no printer: no move at all,
// control characters the printer may not take.
std::vector<std::string> JobTextWarnings(const JobFileFacts& facts);

// How the library prepares a job for the printer (GetJobParameters).
struct JobTurn {
  int32_t skipLine = 30;     // lines before it stay as they are
  int32_t printBedWidth = 0; // X and Y become the width minus their value
};

// Warnings on the moves: moves before `turn.skipLine` print unturned while the
// rest of the job is turned. (From it on the library turns every move, relative
// moves and arc centres included.) With --strict they refuse the job.
std::vector<std::string> JobMoveWarnings(const JobFileFacts& facts, const JobTurn& turn);

// Tells how the library prepares the job (`turn`; none when the library does
// not say), and warns about the moves of JobMoveWarnings. Answers kExitJobFile
// when `strict` refuses the job for them, else kExitOk.
int ReportJobMoves(const JobFileFacts& facts, const std::optional<JobTurn>& turn, bool strict, Streams io);

// "21, 22, 24, 25, 26 and 3 more": the first few line numbers and how many
// further ones there are.
std::string LineList(const std::vector<int64_t>& lines, uint64_t total);

}  // namespace jexprint
