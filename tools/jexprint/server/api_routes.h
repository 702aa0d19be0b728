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

}  // namespace jexprint::server
