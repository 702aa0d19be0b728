#include "http_message.h"

namespace jexprint::server {

bool Request::Has(std::string_view field) const {
  return head && head->find(boost::beast::string_view(field.data(), field.size())) != head->end();
}

std::string Request::Header(std::string_view field) const {
  if (!head) return {};
  const auto it = head->find(boost::beast::string_view(field.data(), field.size()));
  return it == head->end() ? std::string() : std::string(it->value());
}

}  // namespace jexprint::server
