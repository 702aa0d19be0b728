#pragma once
// URL text: one segment of a path percent-encoded (RFC 3986 unreserved
// characters stay as they are), and the path of a request's target.
#include <string>
#include <string_view>

namespace jexprint::server {

std::string EncodePathSegment(std::string_view segment);
// The path of a request target, without its query, with %XX sequences
// decoded ('+' stays: it means a space only in a query). An absolute URL's
// path is taken from after its authority. A % without two hexadecimal digits
// stays as it is.
std::string PathOfTarget(std::string_view target);
// The target with every run of slashes in its path made one slash; the
// query stays as it was sent.
std::string MergedSlashes(std::string_view target);

}  // namespace jexprint::server
