#include "router.h"

namespace jexprint::server {

void Router::Get(const std::string& pattern, Handler handler) {
  entries_.push_back({"GET", std::regex(pattern), std::move(handler), {}});
}

void Router::Post(const std::string& pattern, Handler handler) {
  entries_.push_back({"POST", std::regex(pattern), std::move(handler), {}});
}

void Router::Delete(const std::string& pattern, Handler handler) {
  entries_.push_back({"DELETE", std::regex(pattern), std::move(handler), {}});
}

void Router::Options(const std::string& pattern, Handler handler) {
  entries_.push_back({"OPTIONS", std::regex(pattern), std::move(handler), {}});
}

void Router::PostUpload(const std::string& pattern, UploadHandler handler) {
  entries_.push_back({"POST", std::regex(pattern), {}, std::move(handler)});
}

std::optional<Route> Router::Match(Request& request) const {
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  // Uploads first: their paths are also the paths of plain POSTs.
  for (const bool uploads : {true, false}) {
    for (const Entry& entry : entries_) {
      if (entry.method != method || static_cast<bool>(entry.upload) != uploads) continue;
      std::smatch groups;
      if (!std::regex_match(request.path, groups, entry.pattern)) continue;
      request.matches.clear();
      for (const auto& group : groups) request.matches.push_back(group.str());
      Route route;
      if (uploads)
        route.upload = &entry.upload;
      else
        route.handler = &entry.handler;
      return route;
    }
  }
  return std::nullopt;
}

}  // namespace jexprint::server
