// Linux only, like the print server.
#ifndef _WIN32
#include "server_rig.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "catalogue_file.h"
#include "support/device_tree_fixture.h"
#include "support/printer_rig.h"

namespace fs = std::filesystem;

namespace jexprint::test {

namespace {

// The result points into `catalogue` and is valid as long as that vector is. Models without a
// hardware id are passed over, since a registration needs one; the first that fits is taken.
const CatalogueModel* ModelOfKind(const std::vector<CatalogueModel>& catalogue, const std::string& kind) {
  for (const auto& model : catalogue)
    if (TemplateNameFor(model) == kind && !model.hardwareId.empty()) return &model;
  return nullptr;
}

Reply ReplyOf(const server::HttpResult& result) {
  Reply reply;
  reply.error = result.error;
  // Status 0 means that no HTTP answer came: the reply keeps its defaults and `error` tells why.
  if (result.status == 0) return reply;
  reply.status = result.status;
  reply.body = result.body;
  reply.headers = result.headers;
  // Parsing without exceptions, because an answer may be empty (a 204) or plain text. `data` is
  // null then, and the text is still in `body`.
  reply.data = json::parse(reply.body, nullptr, false);
  if (reply.data.is_discarded()) reply.data = nullptr;
  return reply;
}

server::HttpExchange Request(const std::string& method, const std::string& path, const std::string& key) {
  server::HttpExchange exchange;
  exchange.method = method;
  exchange.target = path;
  // An empty key sends no header at all, so a test can also ask without a key.
  if (!key.empty()) exchange.headers.emplace_back("X-Api-Key", key);
  exchange.idleLimit = std::chrono::seconds(120);
  return exchange;
}

}  // namespace

// The search goes on behind the inserted text, so `to` may contain `from`: "aa" with "a" to "ab"
// gives "abab" and ends. `from` must not be empty, or the loop would not end. Text that does not
// occur is left alone without a word.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Both lines have the same length, so the job keeps the size that SampleJobOfSize gave it. The
// newlines around the command keep the match to a whole line.
std::string JobOfSize(size_t bytes) {
  // The sample job heats the bed for ABS; the rig's printers have PLA.
  return ReplaceAll(jex::test::SampleJobOfSize(bytes), "\nM140 S90\n", "\nM140 S60\n");
}

// `boundary` must not occur in any content. The line break after a part's content belongs to the
// next delimiter, so a file arrives without extra bytes.
std::string MultipartBody(const std::string& boundary, const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    // The filename is what makes a part a file; without one it is a plain form field.
    if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
    body += "\r\n";
    if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

// Empty when there is no job, also when "job" is null. The tests run in this order because reading
// a missing key of a const json is undefined.
std::string JobStage(const json& printer) {
  if (!printer.is_object() || !printer.contains("job") || !printer["job"].is_object()) return {};
  return printer["job"].value("stage", "");
}

uint64_t JobSent(const json& printer) {
  if (JobStage(printer).empty()) return 0;
  return printer["job"].value("sent", uint64_t{0});
}

// A constructor cannot use ASSERT, so problems are reported with ADD_FAILURE and the test goes on.
// A printer of an unknown kind is skipped and gets no simulator, which moves the later ones down
// by one in sims_.
ServerRig::ServerRig(std::vector<RigPrinter> printers) {
  const std::string data = JEX_SOURCE_DIR "/data";
  const auto catalogue = ReadCatalogueFile(data + "/MS3DPrint/SupportDevices.xml");
  if (!catalogue) {
    ADD_FAILURE() << "cannot read the sample catalogue";
    return;
  }
  const std::string tree = dir_.File("tree");
  const std::string system = dir_.File("system");
  fs::create_directories(system + "/MS3DPrint");
  for (size_t i = 0; i < printers.size(); ++i) {
    const RigPrinter& printer = printers[i];
    const CatalogueModel* model = ModelOfKind(*catalogue, printer.kind);
    if (!model) {
      ADD_FAILURE() << "no catalogue model of the kind " << printer.kind;
      continue;
    }
    jex::sim::Settings settings = jex::test::SimModel(printer.kind);
    // A PLA printer throughout, as `print --simulate` starts it: the models
    // that report their temperatures report PLA's.
    settings.nozzle = "190";
    settings.bed = "45";
    // Runs after the PLA defaults, so a test's own temperatures win.
    if (printer.tweak) printer.tweak(settings);
    sims_.push_back(std::make_unique<jex::test::SimPrinter>(settings));
    // The tree names a link that goes away with the printer, as a device
    // node goes away with an unplugged printer.
    const std::string link = dir_.File("tty" + printer.port);
    std::string error;
    if (!sims_.back()->simulator().makeSymlink(link, &error)) ADD_FAILURE() << error;
    jex::test::PrinterRegistration registration;
    registration.vidpid = model->vidpid;
    registration.hardwareId = model->hardwareId;
    // Two printers of one kind share vidpid and hardware id; the number at the end keeps their
    // registrations apart.
    registration.instance = "5&1a2b3c&0&" + std::to_string(i + 1);
    registration.parentIdPrefix = "6&2b3c4d&0&" + std::to_string(i + 1);
    registration.printerPortName = printer.port;
    registration.comPortName = link;
    // Written with a backslash, as a Windows path below the system folder; it names the file that
    // the end of this loop writes with a slash.
    registration.configurationXml = "MS3DPrint\\" + printer.port + ".xml";
    jex::test::RegisterPrinter(tree, registration);
    std::string config = jex::test::ReadTextFile(data + "/configs/" + printer.kind + ".xml");
    // The sample configuration logs to a fixed path in /tmp, which rigs running side by side would
    // share.
    config = ReplaceAll(config, "/tmp/jexserial-" + printer.kind + ".log", dir_.File(printer.port + ".log"));
    jex::test::WriteTextFile(system + "/MS3DPrint/" + printer.port + ".xml", config);
  }
  jex::test::WritePrintSetting(tree, "jex3djobkey", jex::test::kSimJobKey);
  // The server's state folder (its key) and runtime folder (its control
  // socket and server.json) in the rig's folder, not the system's.
  env_ = {{"JEX_DEVICE_TREE", tree}, {"JEX_SYSTEM_DIR", system}, {"JEX_HOST_DIR", data},
          {"JEX_STATE_DIR", dir_.File("state")}, {"JEX_RUNTIME_DIR", runtimeDir()}};
}

// Runs before the members are destroyed, so the server ends while its simulators and folders still
// exist.
ServerRig::~ServerRig() {
  if (server_) Stop();
}

bool ServerRig::Start(const std::vector<std::string>& serveOptions) {
  std::vector<std::string> args = {"serve",   "--foreground",   "--listen", listen_,
                                   "--spool", spoolDir(), "--probe-seconds", "2"};
  args.insert(args.end(), serveOptions.begin(), serveOptions.end());
  server_ = std::make_unique<Subprocess>();
  if (!server_->Start(JEXPRINT_PROGRAM, args, env_, dir_.File("server.log"))) {
    ADD_FAILURE() << "cannot start " << JEXPRINT_PROGRAM;
    return false;
  }
  std::string line;
  // The server's first line of output is the sign that it listens; no request may be sent before
  // it.
  if (!server_->ReadLine(line, 30000)) {
    ADD_FAILURE() << "the server did not say where it listens:\n" << ServerLog();
    return false;
  }
  url_ = line;
  const auto colon = line.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  key_ = jex::test::ReadTextFile(dir_.File("state/api-key"));
  while (!key_.empty() && (key_.back() == '\n' || key_.back() == '\r')) key_.pop_back();
  if (port_ <= 0 || key_.size() != 32) {
    ADD_FAILURE() << "unexpected first line '" << line << "' or key '" << key_ << "'";
    return false;
  }
  return true;
}

// Takes the port of the last start again, so that clients find the server where it was; spool and
// state folder are the same as well. Afterwards listen_ asks for a free port again. Stop is not
// called here: a test that wants the exit code calls it first.
bool ServerRig::Restart(const std::vector<std::string>& serveOptions) {
  listen_ = "127.0.0.1:" + std::to_string(port_);
  const bool started = Start(serveOptions);
  listen_ = "127.0.0.1:0";
  return started;
}

int ServerRig::Stop() {
  if (!server_) return -1;
  const int code = server_->Stop(SIGTERM, 30000);
  // Makes a second Stop, and the destructor, do nothing. port_ stays for Restart.
  server_.reset();
  return code;
}

std::string ServerRig::ServerLog() const {
  const std::string path = dir_.File("server.log");
  return jex::test::FileExists(path) ? jex::test::ReadTextFile(path) : std::string();
}

// Paths are relative to the printer's folder and in no fixed order. A missing folder gives an
// empty list, and an error during the walk ends it with what was found so far.
std::vector<std::string> ServerRig::SpoolFiles(const std::string& printerId) const {
  std::vector<std::string> files;
  const fs::path root = fs::path(spoolDir()) / printerId;
  std::error_code ec;
  if (!fs::exists(root, ec)) return files;
  // The server may be removing files meanwhile: nothing here may throw.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path().lexically_relative(root).string());
  return files;
}

Reply ServerRig::Send(server::HttpExchange exchange) const {
  return ReplyOf(server::Exchange(server::HttpTarget::Network("127.0.0.1", port_), exchange));
}

Reply ServerRig::Get(const std::string& path, const std::string& key) const {
  return Send(Request("GET", path, key));
}

Reply ServerRig::PostJson(const std::string& path, const std::string& body, const std::string& key) const {
  server::HttpExchange exchange = Request("POST", path, key);
  exchange.headers.emplace_back("Content-Type", "application/json");
  exchange.body = body;
  return Send(std::move(exchange));
}

Reply ServerRig::Delete(const std::string& path) const { return Send(Request("DELETE", path, key_)); }

Reply ServerRig::PostForm(const std::string& path, const std::vector<FormPart>& parts, const std::string& key) const {
  server::HttpExchange exchange = Request("POST", path, key);
  exchange.headers.emplace_back("Content-Type", std::string("multipart/form-data; boundary=") + kTestBoundary);
  exchange.body = MultipartBody(kTestBoundary, parts);
  return Send(std::move(exchange));
}

// The fields go ahead of the file, so the server has read "print" or "force" when the content
// begins. `prefix` is empty or names a printer: "/printers/SIM1" posts to
// /printers/SIM1/api/files/local.
Reply ServerRig::Upload(const std::string& prefix, const std::string& fileName, const std::string& content,
                        const std::map<std::string, std::string>& fields) const {
  std::vector<FormPart> parts;
  for (const auto& [name, value] : fields) parts.push_back({name, value, "", ""});
  parts.push_back({"file", content, fileName, "application/octet-stream"});
  return PostForm(prefix + "/api/files/local", parts, key_);
}

// Asks every 100 ms and ignores answers other than 200. On timeout the test is marked failed but
// goes on with the last state seen, which is null if none came. The deadline is checked between
// requests, so a slow one can overrun it.
json ServerRig::WaitForPrinter(const std::string& id, const std::function<bool(const json&)>& done,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  json last;
  while (std::chrono::steady_clock::now() < deadline) {
    const Reply reply = Get("/printers/" + id);
    if (reply.status == 200) {
      last = reply.data;
      if (done(last)) return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "printer " << id << " did not reach the state waited for; last: " << last.dump(2) << "\n"
                << ServerLog();
  return last;
}

json ServerRig::WaitUntilReady(const std::string& id) const {
  // Connected and idle is not enough: while capabilitiesAt is 0 the wait goes on.
  return WaitForPrinter(id, [](const json& p) {
    return p["connection"]["state"] == "operational" && !p["busy"].get<bool>() && p["capabilitiesAt"] != 0;
  });
}

// Waits for the stage alone; how the job went is for the caller to read from the result. An
// earlier job still shown as "ended" satisfies it at once.
json ServerRig::WaitForJobEnd(const std::string& id, std::chrono::milliseconds timeout) const {
  const json printer = WaitForPrinter(
      id, [](const json& p) { return JobStage(p) == "ended"; }, timeout);
  return printer["job"];
}

}  // namespace jexprint::test
#endif  // _WIN32
