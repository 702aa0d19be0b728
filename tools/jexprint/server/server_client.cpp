/*
 * Sends the command line's requests to a print server and turns each outcome into a ServerAnswer.
 * The request methods fill in an HttpExchange and pass it to Send, which adds the key or the peer
 * check, runs the exchange and interprets the body as JSON. Transport failures and unreadable job
 * files come back as status 0 with an error text, so callers test the status before using the
 * data. Upload differs in that its body is produced piece by piece from the disk while it is being
 * sent.
 */
#include "server_client.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "peer_credentials.h"

namespace jexprint::server {

namespace {

// Both names are taken by value because they are lowercased in place; the callers' strings keep
// their case.
bool SameName(std::string a, std::string b) {
  std::transform(a.begin(), a.end(), a.begin(), ::tolower);
  std::transform(b.begin(), b.end(), b.begin(), ::tolower);
  return a == b;
}

// "http://HOST:PORT" or "http://[V6]:PORT"; the host empty when it is not one.
HttpTarget TargetOf(const std::string& url) {
  std::string rest = url.rfind("http://", 0) == 0 ? url.substr(7) : url;
  rest = rest.substr(0, rest.find('/'));
  const auto colon = rest.rfind(':');
  // A colon before the closing bracket belongs to the IPv6 address and does not introduce a port,
  // so "[::1]" falls back to port 80, as does a host without a colon.
  if (colon == std::string::npos || (rest.find(']') != std::string::npos && colon < rest.find(']')))
    return HttpTarget::Network(rest, 80);
  std::string host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HttpTarget::Network(host, std::atoi(rest.c_str() + colon + 1));
}

// The command line hands its jobs only to a server that runs as its own
// user, root or the service account.
std::string CheckServer(const std::string& socketPath, int fd) {
  const auto server = PeerOf(fd);
  if (!server)
    return "cannot tell which user the process behind the control socket " + socketPath + " runs as";
  if (!TrustsServer(*server))
    return "the control socket " + socketPath + " belongs to a process of the user with uid " +
           std::to_string(server->uid) + " (process " + std::to_string(server->pid) +
           "), not to you, root or the service account " + kServiceAccount + "; it is not trusted with your jobs";
  return {};
}

// Makes a name fit inside the quoted filename of a header: a"b becomes a_b, and a line break
// cannot end the header early. The cast matters where char is signed, since the bytes of a UTF-8
// letter would otherwise be negative and count as control characters.
std::string Quoted(const std::string& name) {
  std::string out;
  for (const char c : name) out += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  return out;
}

}  // namespace

// target_ is declared before url_ and therefore initialized first, so TargetOf still sees the url
// before it is moved away. Keep that order in the class.
ServerClient::ServerClient(std::string url, std::string key)
    : target_(TargetOf(url)), url_(std::move(url)), key_(std::move(key)) {}

// key_ stays empty here, which is what keeps Send from adding the key header. Without a url the
// socket path stands in as the label for messages.
ServerClient ServerClient::Local(std::string socketPath, std::string url) {
  ServerClient client;
  client.target_ = HttpTarget::Socket(socketPath);
  client.url_ = url.empty() ? "the control socket " + socketPath : std::move(url);
  return client;
}

ServerAnswer ServerClient::Send(HttpExchange exchange) const {
  if (!key_.empty()) exchange.headers.emplace_back("X-Api-Key", key_);
  // The check is given the descriptor of the connection itself, so it judges the process actually
  // connected. The path is captured by value and serves the message.
  if (!target_.socketPath.empty())
    exchange.checkPeer = [path = target_.socketPath](int fd) { return CheckServer(path, fd); };
  const HttpResult result = Exchange(target_, exchange);
  ServerAnswer answer;
  if (result.status == 0) {
    // A refused peer's text is already a full sentence for the user, so it is passed on as it is;
    // other transport errors get an introduction.
    answer.untrusted = result.peerRefused;
    answer.error = result.peerRefused ? result.error : "the print server did not answer (" + result.error + ")";
    return answer;
  }
  answer.status = result.status;
  // With exceptions turned off, a body that is not JSON yields a discarded value. It is replaced
  // by null, so an empty or plain text answer keeps its status and callers see ordinary JSON.
  answer.data = json::parse(result.body, nullptr, false);
  if (answer.data.is_discarded()) answer.data = nullptr;
  if (answer.data.is_object() && answer.data.contains("error") && answer.data["error"].is_string())
    answer.error = answer.data["error"];
  return answer;
}

ServerAnswer ServerClient::Get(const std::string& path) const {
  HttpExchange exchange;
  exchange.target = path;
  return Send(std::move(exchange));
}

ServerAnswer ServerClient::Delete(const std::string& path) const {
  HttpExchange exchange;
  exchange.method = "DELETE";
  exchange.target = path;
  return Send(std::move(exchange));
}

ServerAnswer ServerClient::PostJson(const std::string& path, const json& body) const {
  HttpExchange exchange;
  exchange.method = "POST";
  exchange.target = path;
  exchange.headers = {{"Content-Type", "application/json"}};
  exchange.body = body.dump();
  return Send(std::move(exchange));
}

ServerAnswer ServerClient::Upload(const std::string& path, const std::string& file, const std::string& name,
                                  const std::map<std::string, std::string>& fields,
                                  const std::function<void(uint64_t, uint64_t)>& sent) const {
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(file, ec);
  // An ifstream cannot be copied, so the shared pointer is what keeps the lambda below copyable.
  // It also keeps the file open for as long as the lambda exists.
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (ec || !*in) {
    ServerAnswer answer;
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
  HttpExchange exchange;
  exchange.method = "POST";
  exchange.target = path;
  exchange.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  // Has to equal the bytes the stream yields. With a head of 200, a file of 1000 and a tail of 40
  // the length is 1240: offsets 0 to 199 come from the head, 200 to 1199 from the file and 1200 to
  // 1239 from the tail. At 1240 nothing is left and the lambda returns 0.
  exchange.streamedLength = head.size() + fileSize + tail.size();
  // The framing, then the file, then the closing delimiter.
  exchange.stream = [head, tail, fileSize, in, offset = uint64_t{0}](char* buffer, std::size_t room) mutable {
    std::size_t got = 0;
    if (offset < head.size()) {
      got = std::min<std::size_t>(room, head.size() - offset);
      std::copy_n(head.data() + offset, got, buffer);
    } else if (offset < head.size() + fileSize) {
      // The read is capped by the size measured earlier, so bytes appended to the file since then
      // are not sent and the tail still starts at its planned offset.
      in->read(buffer, static_cast<std::streamsize>(std::min<uint64_t>(room, head.size() + fileSize - offset)));
      got = static_cast<std::size_t>(in->gcount());
    } else {
      const std::size_t at = static_cast<std::size_t>(offset - head.size() - fileSize);
      got = std::min(room, tail.size() - at);
      std::copy_n(tail.data() + at, got, buffer);
    }
    offset += got;
    return got;
  };
  exchange.progress = sent;
  return Send(std::move(exchange));
}

// The full answer is left in `listing`, which lets the caller tell a failed request from a server
// without this printer. The first match wins, and it is returned as a copy that does not depend on
// `listing`.
std::optional<json> FindServedPrinter(const ServerClient& client, const std::string& portName, ServerAnswer& listing) {
  listing = client.Get("/printers");
  if (listing.status != 200 || !listing.data.is_object() || !listing.data["printers"].is_array()) return std::nullopt;
  for (const auto& printer : listing.data["printers"])
    if (printer["portName"].is_string() && SameName(printer["portName"], portName)) return printer;
  return std::nullopt;
}

}  // namespace jexprint::server
