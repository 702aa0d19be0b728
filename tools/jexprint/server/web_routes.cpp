#include <string>

#include "web_assets.h"

namespace jexprint::server {

namespace {

void Serve(const WebAsset& asset, Response& res) {
  res.result(http::status::ok);
  res.body().assign(reinterpret_cast<const char*>(asset.data), asset.size);
  res.set(http::field::content_type, asset.contentType);
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  // The page runs only its own script and talks only to this server; no
  // other site may frame it.
  res.set("Content-Security-Policy",
          "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
}

}  // namespace

void RegisterWebRoutes(Router& router) {
  for (std::size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    const std::string path = asset.path;
    router.Get(path, [&asset](const Request&, Answer& answer) { Serve(asset, answer.res); });
    if (path == "/index.html") router.Get("/", [&asset](const Request&, Answer& answer) { Serve(asset, answer.res); });
  }
}

}  // namespace jexprint::server
