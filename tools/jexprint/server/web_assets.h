#pragma once
// The web page's files, built into the program (tools/jexprint/web), so the
// server needs no data folder to serve it.
#include <cstddef>

#include "router.h"

namespace jexprint::server {

struct WebAsset {
  const char* path;  // "/index.html"
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

// GET / (the page) and its files. The page asks for the key and keeps it in
// the browser; the files themselves hold nothing secret.
void RegisterWebRoutes(Router& router);

}  // namespace jexprint::server
