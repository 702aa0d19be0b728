#pragma once
// What every request passes before a route sees it, from its head alone:
// the path's form, the API key on /api, /printers, /pools and /downloads over
// the network (also from loopback; not on the push socket's paths), and the
// size of the body it announces.
#include <cstdint>
#include <optional>

#include "http_message.h"
#include "server_context.h"

namespace jexprint::server {

// Bodies of requests other than the upload: JSON commands, a few bytes.
inline constexpr std::size_t kMaxCommandBodyBytes = 64 * 1024;
// Room for the multipart framing around an upload's file.
inline constexpr uint64_t kMultipartOverheadBytes = 1 << 20;

// True when the request is answered here (the answer is in `res`): nothing
// of its body has been read, so the connection closes after the answer.
bool CheckRequest(ServerContext& context, const Request& req, std::optional<uint64_t> contentLength, bool chunked,
                  Response& res);
// Whether the path needs the key.
bool NeedsApiKey(const std::string& path);

}  // namespace jexprint::server
