/*
 * Sorts a reply line into its kind by testing prefixes in a fixed order, keeping no state.
 */
#include "link/upload_replies.h"

#include "link/text_operations.h"

namespace jex {

UploadReply ClassifyUploadReply(std::string_view line) {
  if (StartsWithAsciiNoCase(line, "ok")) return UploadReply::Ok;
  if (StartsWithAsciiNoCase(line, "no")) return UploadReply::No;
  // "E3" matches, but "e3", "Error" and a lone "E" fall through to Unknown.
  if (line.size() >= 2 && line[0] == 'E' && line[1] >= '0' && line[1] <= '9') return UploadReply::FirmwareError;
  if (StartsWithAsciiNoCase(line, "TAMAPP_ERR@") || StartsWithAsciiNoCase(line, "TAMAPP_ACK@"))
    return UploadReply::AppError;
  if (!line.empty() && line[0] == '$') return UploadReply::Dollar;
  return UploadReply::Unknown;
}

}  // namespace jex
