#pragma once
// The routes OctoPrint's clients (farm managers, phone apps, its own page)
// call beyond what slicers use: who is logged in and the login session for
// the push socket, G-code, the print head, tool and bed, the display name a
// manager gives a printer, and the download of a stored job.
#include <optional>

#include "api_json.h"
#include "api_router.h"
#include "router.h"
#include "server_context.h"

namespace jexprint::server {

// POST .../api/login, POST .../api/logout, GET .../api/currentuser.
void RegisterSessionRoutes(ApiRouter& router, ServerContext& context);
// POST .../api/printer/command, .../printhead, .../tool, .../bed, and the
// GETs of the tool, the bed and the SD card.
void RegisterControlRoutes(ApiRouter& router, ServerContext& context);
// POST .../api/settings: the printer's display name.
void RegisterSettingsRoute(ApiRouter& router, ServerContext& context);
// GET /downloads/files/local/NAME and /printers/<id>/downloads/files/local/NAME.
void RegisterDownloadRoutes(Router& router, ServerContext& context);

// The body of a request as a JSON object; answers 400 itself when it is not
// one. An empty body is an empty object.
std::optional<json> JsonObjectBody(const Request& req, Response& res);

}  // namespace jexprint::server
