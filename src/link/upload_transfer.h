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
// has been closed, portHandle is invalid and the transfer's events are closed.
// Answers `lastResult`: the success flag (1 or 0) of the last port call, or 1
// when the send step found the job ended; PrintFile reports S_OK whatever it
// is. Throws UploadTransferError (link/upload_transfer_error.h) when it cannot
// go on; the port then stays open and the error carries `lastResult`.
int32_t RunUploadTransfer(PrintContext* context, const UploadJob& job, GCode& replies);

}  // namespace jex
