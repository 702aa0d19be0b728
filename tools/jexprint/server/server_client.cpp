#include "server_client.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace jexprint::server {

namespace {

bool SameName(std::string a, std::string b) {
  std::transform(a.begin(), a.end(), a.begin(), ::tolower);
  std::transform(b.begin(), b.end(), b.begin(), ::tolower);
  return a == b;
}

ServerAnswer AnswerOf(const httplib::Result& result) {
  ServerAnswer answer;
  if (!result) {
    answer.error = "the print server did not answer (" + httplib::to_string(result.error()) + ")";
    return answer;
  }
  answer.status = result->status;
  answer.data = json::parse(result->body, nullptr, false);
  if (answer.data.is_discarded()) answer.data = nullptr;
  if (answer.data.is_object() && answer.data.contains("error") && answer.data["error"].is_string())
    answer.error = answer.data["error"];
  return answer;
}

httplib::Client ClientFor(const std::string& url) {
  httplib::Client client(url);
  client.set_connection_timeout(10);
  client.set_read_timeout(120);
  client.set_write_timeout(120);
  return client;
}

std::string Quoted(const std::string& name) {
  std::string out;
  for (const char c : name) out += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  return out;
}

}  // namespace

ServerAnswer ServerClient::Get(const std::string& path) const {
  auto client = ClientFor(url_);
  return AnswerOf(client.Get(path.c_str(), httplib::Headers{{"X-Api-Key", key_}}));
}

ServerAnswer ServerClient::PostJson(const std::string& path, const json& body) const {
  auto client = ClientFor(url_);
  return AnswerOf(client.Post(path.c_str(), httplib::Headers{{"X-Api-Key", key_}}, body.dump(), "application/json"));
}

ServerAnswer ServerClient::Upload(const std::string& path, const std::string& file, const std::string& name,
                                  const std::map<std::string, std::string>& fields,
                                  const std::function<void(uint64_t, uint64_t)>& sent) const {
  ServerAnswer answer;
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) {
    answer.error = "cannot read the job file '" + file + "'";
    return answer;
  }
  const std::string boundary = "jexprint-" + std::to_string(std::hash<std::string>{}(file + name)) + "-boundary";
  std::string head;
  for (const auto& [field, value] : fields)
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + value + "\r\n";
  head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + Quoted(name) +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const uint64_t total = head.size() + fileSize + tail.size();
  std::vector<char> chunk(1 << 16);
  auto client = ClientFor(url_);
  const auto result = client.Post(
      path.c_str(), httplib::Headers{{"X-Api-Key", key_}}, static_cast<size_t>(total),
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset < head.size()) {
          const size_t n = std::min(length, head.size() - offset);
          if (!sink.write(head.data() + offset, n)) return false;
        } else if (offset < head.size() + fileSize) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>({length, chunk.size(), head.size() + fileSize - offset}));
          in.seekg(static_cast<std::streamoff>(offset - head.size()));
          in.read(chunk.data(), static_cast<std::streamsize>(n));
          if (static_cast<size_t>(in.gcount()) != n || !sink.write(chunk.data(), n)) return false;
        } else {
          const size_t at = static_cast<size_t>(offset - head.size() - fileSize);
          if (!sink.write(tail.data() + at, std::min(length, tail.size() - at))) return false;
        }
        if (sent) sent(std::min<uint64_t>(offset + length, total), total);
        return true;
      },
      "multipart/form-data; boundary=" + boundary);
  return AnswerOf(result);
}

std::optional<json> FindServedPrinter(const ServerClient& client, const std::string& portName, ServerAnswer& listing) {
  listing = client.Get("/printers");
  if (listing.status != 200 || !listing.data.is_object() || !listing.data["printers"].is_array()) return std::nullopt;
  for (const auto& printer : listing.data["printers"])
    if (printer["portName"].is_string() && SameName(printer["portName"], portName)) return printer;
  return std::nullopt;
}

}  // namespace jexprint::server
