#pragma once
// Moves a prepared job to the printer over the context's overlapped port: the
// upload command, numbered data packets, the finish command, while reading and
// classifying the firmware's reply lines.
#include <cstdint>

namespace jex {

struct PrintContext;
class GCode;

// The job to send: the in-memory 3w file for encoding devices (`fileData`,
// `fileSize`), or the outgoing G-code stream for the others (`outgoing`, read
// with readBytes from its cursor).
struct UploadJob {
  const unsigned char* fileData = nullptr;
  uint32_t fileSize = 0;
  GCode* outgoing = nullptr;
};

// Runs the transfer; jobState is JobUploadStart on entry. On return the port
// has been closed and portHandle is invalid. Answers the transfer's last result
// (1 when the printer took the whole job, 0 otherwise) for the log and tests;
// PrintFile reports S_OK whatever it is.
int32_t RunUploadTransfer(PrintContext* context, const UploadJob& job, GCode& replies);

}  // namespace jex
