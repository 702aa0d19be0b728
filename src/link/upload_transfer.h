#pragma once
// Moves a prepared job to the printer over the context's overlapped port: the
// upload command, numbered data packets, the finish command, while reading and
// classifying the firmware's reply lines.
#include <cstdint>

namespace jex {

struct PrintContext;
class GCode;
struct UploadSource;

// Runs the transfer of `source` (link/upload_source.h), whose size must fit the
// upload command (kMaxUploadBytes); jobState is JobUploadStart on entry. On
// return no read or write is left in flight, the port has been closed,
// portHandle is invalid and the transfer's events are closed. Answers
// `lastResult`: the success flag (1 or 0) of the last port call, or 1 when the
// send step found the job ended; PrintFile reports S_OK whatever it is. Throws
// UploadTransferError (link/upload_transfer_error.h) when it cannot go on;
// nothing is in flight then either, the port stays open and the error carries
// `lastResult`.
int32_t RunUploadTransfer(PrintContext* context, UploadSource& source, GCode& replies);

}  // namespace jex
