#pragma once
// What every request passes before a handler sees it: the API key on /api
// and /printers (also from loopback), the size of the body, and JSON for
// every error, including those the HTTP library answers itself.
#include <httplib.h>

#include "server_context.h"

namespace jexprint::server {

// Bodies of requests other than the upload: JSON commands, a few bytes.
inline constexpr std::size_t kMaxCommandBodyBytes = 64 * 1024;
// Room for the multipart framing around an upload's file.
inline constexpr uint64_t kMultipartOverheadBytes = 1 << 20;

void InstallRequestGuards(httplib::Server& http, ServerContext& context);
// Whether the path needs the key.
bool NeedsApiKey(const std::string& path);

}  // namespace jexprint::server
