#pragma once
// One segment of a URL path, percent-encoded (RFC 3986 unreserved characters
// stay as they are).
#include <string>
#include <string_view>

namespace jexprint::server {

std::string EncodePathSegment(std::string_view segment);

}  // namespace jexprint::server
