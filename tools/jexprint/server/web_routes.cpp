#include <string>

#include "web_assets.h"

namespace jexprint::server {

namespace {

void Serve(const WebAsset& asset, httplib::Response& res) {
  res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  // The page runs only its own script and talks only to this server; no
  // other site may frame it.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

void RegisterWebRoutes(httplib::Server& http) {
  for (std::size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    const std::string path = asset.path;
    http.Get(path, [&asset](const httplib::Request&, httplib::Response& res) { Serve(asset, res); });
    if (path == "/index.html")
      http.Get("/", [&asset](const httplib::Request&, httplib::Response& res) { Serve(asset, res); });
  }
}

}  // namespace jexprint::server
