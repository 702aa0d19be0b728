#pragma once
// The OctoPrint-style API of one printer (everything but the upload) and the
// server's own listing of its printers.
#include "api_router.h"
#include "router.h"
#include "server_context.h"

namespace jexprint::server {

void RegisterPrinterApi(ApiRouter& router, ServerContext& context);
// GET /printers, GET /printers/<id>, GET /printers/<id>/capabilities.
void RegisterPrinterListing(Router& router, ServerContext& context);
// The multipart upload: POST .../api/files/local.
void RegisterUploadRoute(ApiRouter& router, ServerContext& context);

// "true", "yes", "y", "1" in any case, as OctoPrint reads form flags.
bool IsTrueFlag(const std::string& value);

// The queue routes of printers and pools: GET /pools, GET /pools/<name>,
// and under /printers/<id>/ and /pools/<name>/ GET queue, DELETE
// queue/<job id>, POST queue/<job id> {"command": "front"}.
void RegisterQueueRoutes(Router& router, ServerContext& context);
// The path of the call's queue: "/printers/<id>/queue" or "/pools/<name>/queue".
std::string QueuePathOf(const ApiCall& call);

}  // namespace jexprint::server
