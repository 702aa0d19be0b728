#pragma once
// Virtual printers registered in a temporary device tree and `jexprint serve`
// in front of them, listening on a free port of 127.0.0.1, with its spool and
// key in the rig's folder; and the HTTP requests the tests send it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_exchange.h"
#include "server_process.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace jexprint::test {

using json = nlohmann::json;

struct RigPrinter {
  std::string kind = "plain";  // plain, duo, encoding, professional, plus, super
  std::string port = "SIM1";   // its port name, and so its URL segment
  std::function<void(jex::sim::Settings&)> tweak;  // changes to the model's settings
};

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
  json data;       // the body as JSON, or null
  std::map<std::string, std::string> headers;
  std::string error;  // why there is no answer
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string content;
  std::string filename;  // a file part when not empty
  std::string contentType;
};

// The body of a multipart/form-data upload, as a plain HTTP client writes
// it: every part with its Content-Disposition, and a Content-Type where given.
std::string MultipartBody(const std::string& boundary, const std::vector<FormPart>& parts);
inline constexpr char kTestBoundary[] = "jexprint-test-boundary-7MA4YWxkTrZu0gW";

class ServerRig {
 public:
  explicit ServerRig(std::vector<RigPrinter> printers);
  ~ServerRig();

  // Starts the server with these extra `serve` options; false (and a test
  // failure) when it does not say where it listens.
  bool Start(const std::vector<std::string>& serveOptions = {});
  // Starts the server again on the address it listened on before (a page
  // that was open on it finds it there again).
  bool Restart(const std::vector<std::string>& serveOptions = {});
  // SIGTERM; the exit code.
  int Stop();
  pid_t serverPid() const { return server_ ? server_->pid() : -1; }

  jex::test::SimPrinter& sim(size_t index) { return *sims_.at(index); }
  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }
  int port() const { return port_; }
  std::string spoolDir() const { return dir_.File("state/spool"); }
  std::string stateDir() const { return dir_.File("state"); }
  const jex::test::TempDir& dir() const { return dir_; }
  // The environment the server runs with (device tree, system and host
  // folders, and the folder of its control socket: the tests run as root,
  // whose default is the system's /run/jexserial), for other jexprint runs
  // against the same printers and server.
  const std::map<std::string, std::string>& env() const { return env_; }
  std::string runtimeDir() const { return dir_.File("run"); }
  std::string socketFile() const { return runtimeDir() + "/serve.sock"; }
  std::string ServerLog() const;
  // Every regular file below the printer's spool folder, relative to it.
  std::vector<std::string> SpoolFiles(const std::string& printerId) const;

  Reply Get(const std::string& path, const std::string& key) const;
  Reply Get(const std::string& path) const { return Get(path, key_); }
  Reply PostJson(const std::string& path, const std::string& body, const std::string& key) const;
  Reply PostJson(const std::string& path, const std::string& body) const { return PostJson(path, body, key_); }
  Reply Delete(const std::string& path) const;
  // A multipart upload: the fields, then the file.
  Reply Upload(const std::string& prefix, const std::string& fileName, const std::string& content,
               const std::map<std::string, std::string>& fields) const;
  // POST of a multipart body made of `parts` to `path`, with that key.
  Reply PostForm(const std::string& path, const std::vector<FormPart>& parts, const std::string& key) const;
  // Any request to the server's network address.
  Reply Send(server::HttpExchange exchange) const;

  // Polls GET /printers/<id> until `done` holds for its JSON; the last JSON
  // (and a test failure) after `timeout`.
  json WaitForPrinter(const std::string& id, const std::function<bool(const json&)>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Until the printer is operational (its first look done) and free.
  json WaitUntilReady(const std::string& id) const;
  // Until its job has ended; the job's JSON.
  json WaitForJobEnd(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;

 private:
  jex::test::TempDir dir_;
  std::vector<std::unique_ptr<jex::test::SimPrinter>> sims_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Subprocess> server_;
  std::string url_;
  std::string key_;
  int port_ = 0;
  std::string listen_ = "127.0.0.1:0";
};

// The printer's job's stage ("sending", "ended", ...), empty without a job;
// and the bytes of it sent to the printer.
std::string JobStage(const json& printer);
uint64_t JobSent(const json& printer);

// A G-code job of about `bytes` bytes from the tests' sample job, at the
// temperatures of the rig's PLA printers.
std::string JobOfSize(size_t bytes);

// `text` with every `from` in it replaced by `to` (a configuration or unit
// file pointed at the test's own folders).
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace jexprint::test
