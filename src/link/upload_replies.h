#pragma once
// The kinds of reply line the firmware sends during an upload.
#include <string_view>

namespace jex {

enum class UploadReply {
  Ok,             // "ok" in any case: the last command or packet was taken
  No,             // "no" in any case: the packet was refused; the upload goes on
  FirmwareError,  // a capital "E" and a decimal digit: the firmware gave up
  AppError,       // "TAMAPP_ERR@" or "TAMAPP_ACK@" in any case: the upload ends
  Dollar,         // "$": the status line that follows an "ok" on super models
  Unknown,        // anything else
};

// The kind of `line` by its beginning; the first matching kind in the order above.
UploadReply ClassifyUploadReply(std::string_view line);

}  // namespace jex
