// `queue`, `cancel JOB-ID` and `status` without a port through a running
// print server (through_server.h): its queues as lpq lists them, one job
// taken out of its queue or cancelled as lprm does, and every printer and
// pool on one screen.
#include <cctype>
#include <map>
#include <ostream>
#include <sstream>

#include "client_session.h"
#include "hresult_text.h"
#include "job_status_json.h"
#include "json_lines.h"
#include "progress_text.h"
#include "through_server.h"
#include "url_text.h"

namespace jexprint {

namespace {

using server::json;
using server::Served;
using server::ServerAnswer;
using server::ServerClient;
using server::Text;

bool SameNameIgnoringCase(std::string a, std::string b) {
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The listing of one queue, as lpq shows it.
void PrintQueue(const json& queue, Streams io) {
  if (!queue.is_array() || queue.empty()) {
    io.out << "  no jobs\n";
    return;
  }
  io.out << "  " << Padded("Rank", 8) << Padded("Job id", 29) << Padded("State", 11) << Padded("Size", 11)
         << Padded("Printer", 10) << "Name\n";
  for (const json& entry : queue) {
    const int place = entry.value("place", 0);
    io.out << "  " << Padded(place == 0 ? "active" : std::to_string(place), 8) << Padded(Text(entry["id"]), 29)
           << Padded(Text(entry["state"]), 11) << Padded(FormatBytes(entry.value("size", uint64_t{0})), 11)
           << Padded(entry["printer"].is_string() ? Text(entry["printer"]) : "-", 10) << Text(entry["name"]) << "\n";
    if (!Text(entry["note"]).empty() && place > 0) io.out << "          note: " << Text(entry["note"]) << "\n";
  }
}

std::string PortsOf(const json& pool) {
  std::string ports;
  for (const json& port : pool["printers"]) ports += (ports.empty() ? "" : ", ") + Text(port);
  return ports;
}

int Waiting(const json& queue) {
  int waiting = 0;
  for (const json& entry : queue) waiting += entry.value("place", 0) > 0 ? 1 : 0;
  return waiting;
}

std::string PoolState(const json& pool) {
  return std::to_string(pool.value("free", 0)) + " of " + std::to_string(pool["printers"].size()) +
         " printers free";
}

// GET /printers and /pools, or the exit code when the server does not answer.
std::optional<int> Listings(const Served& served, json& printers, json& pools, Streams io) {
  const ServerAnswer listed = served.client->Get("/printers");
  if (listed.status != 200) {
    io.err << "jexprint: the print server at " << served.client->url() << " did not list its printers: "
           << listed.error << "\n";
    return listed.untrusted ? kExitBusy : kExitCommunication;
  }
  printers = listed.data["printers"];
  const ServerAnswer pooled = served.client->Get("/pools");
  pools = pooled.status == 200 ? pooled.data["pools"] : json::array();
  return std::nullopt;
}

}  // namespace

std::optional<int> QueueThroughServer(const CommonOptions&, const QueueOptions& options, Streams io) {
  Served served = server::LocateServer(io);
  if (!served.client) return std::nullopt;
  const ServerClient& client = *served.client;
  json printers, pools;
  if (const auto code = Listings(served, printers, pools, io)) return code;
  if (options.poolNames) {
    for (const json& pool : pools) io.out << Text(pool["name"]) << "\n";
    return kExitOk;
  }
  bool shown = false;
  const auto show = [&](const std::string& heading, const std::string& what, const std::string& name,
                        const json& queue) {
    io.out << heading << "\n";
    PrintQueue(queue, io);
    EmitJson(io, {{"event", "queue"}, {what, name}, {"server", client.url()}, {"queue", queue}});
    shown = true;
  };
  if (options.pool.empty())
    for (const json& printer : printers) {
      if (!options.port.empty() && !SameNameIgnoringCase(Text(printer["portName"]), options.port)) continue;
      show("Printer " + Text(printer["id"]) + " (port " + Text(printer["portName"]) + ", " + Text(printer["model"]) +
               "): " + server::Describe(printer),
           "printer", Text(printer["id"]), printer["queue"]);
    }
  if (options.port.empty())
    for (const json& pool : pools) {
      if (!options.pool.empty() && Text(pool["name"]) != options.pool) continue;
      show("Pool " + Text(pool["name"]) + " (" + PortsOf(pool) + "): " + PoolState(pool), "pool", Text(pool["name"]),
           pool["queue"]);
    }
  if (!shown && (!options.port.empty() || !options.pool.empty())) {
    io.err << "jexprint: the print server at " << client.url() << " serves no "
           << (options.pool.empty() ? "printer on port " + options.port : "pool '" + options.pool + "'") << "\n";
    return kExitNoPrinter;
  }
  if (!shown) io.out << "The print server at " << client.url() << " serves no printer.\n";
  return kExitOk;
}

std::optional<int> CancelJobThroughServer(const CommonOptions&, const std::string& jobId, Streams io) {
  Served served = server::LocateServer(io);
  if (!served.client) return std::nullopt;
  const ServerClient& client = *served.client;
  json printers, pools;
  if (const auto code = Listings(served, printers, pools, io)) return code;
  // Where the job waits or runs, and the ports of the printers.
  std::string where;
  json entry;
  std::map<std::string, std::string> ports;
  for (const json& printer : printers) ports[Text(printer["id"])] = Text(printer["portName"]);
  const auto find = [&](const json& list, const std::string& prefix) {
    for (const json& item : list) {
      if (!where.empty()) return;
      for (const json& queued : item["queue"])
        if (queued["id"] == jobId) {
          where = prefix + server::EncodePathSegment(Text(item[prefix == "/pools/" ? "name" : "id"]));
          entry = queued;
        }
    }
  };
  find(printers, "/printers/");
  find(pools, "/pools/");
  json event = {{"event", "cancel"}, {"job", jobId}, {"removed", false}, {"printerTold", false},
                {"answer", ""},      {"reason", ""}, {"server", client.url()}};
  if (where.empty()) {
    // A kept job that waits nowhere: nothing to cancel.
    for (const json& printer : printers)
      for (const json& kept : printer["storedJobs"])
        if (kept["id"] == jobId) {
          io.out << "The job '" << Text(kept["name"]) << "' (" << jobId << ") neither waits nor runs ("
                 << Text(kept["state"]) << "); nothing to cancel.\n";
          event["reason"] = "the job neither waits nor runs";
          EmitJson(io, event);
          return kExitOk;
        }
    io.err << "jexprint: the print server at " << client.url() << " has no job " << jobId
           << " ('jexprint queue' lists the jobs)\n";
    return kExitFailure;
  }
  const ServerAnswer answer = client.Delete(where + "/queue/" + jobId);
  const std::string name = Text(entry["name"]);
  if (answer.status == 204) {
    io.out << "Took the job '" << name << "' (" << jobId << ") out of the queue of " << where
           << "; it was not printed, and the print server keeps it.\n";
    event["removed"] = true;
    EmitJson(io, event);
    return kExitOk;
  }
  if (answer.status == 202) {
    const std::string printerId = Text(entry["printer"]);
    const std::string port = ports.count(printerId) ? ports[printerId] : printerId;
    io.out << "Cancelling the job '" << name << "' (" << jobId << ") on the printer on port " << port
           << "; waiting for it to end..." << std::endl;
    event["port"] = port;
    return server::WaitForCancelledEnd(client, "/printers/" + server::EncodePathSegment(printerId), port, event, io);
  }
  if (answer.status == 404) {
    io.out << "The job " << jobId << " no longer waits or runs; nothing to cancel.\n";
    event["reason"] = "the job no longer waits or runs";
    EmitJson(io, event);
    return kExitOk;
  }
  io.err << "jexprint: the print server did not cancel the job: " << answer.error << "\n";
  return answer.status == 409 ? kExitBusy : kExitFailure;
}

std::optional<int> StatusOfAllThroughServer(const CommonOptions&, Streams io) {
  Served served = server::LocateServer(io);
  if (!served.client) return std::nullopt;
  const ServerClient& client = *served.client;
  json printers, pools;
  if (const auto code = Listings(served, printers, pools, io)) return code;
  io.out << "The print server at " << client.url() << " serves " << printers.size() << " printer"
         << (printers.size() == 1 ? "" : "s") << (pools.empty() ? "" : " and " + std::to_string(pools.size()) +
                                                                  (pools.size() == 1 ? " pool" : " pools"))
         << ":\n";
  for (const json& printer : printers) {
    const int waiting = Waiting(printer["queue"]);
    io.out << "  " << Padded(Text(printer["portName"]), 10) << Padded(Text(printer["model"]), 18)
           << server::Describe(printer) << (waiting ? "; " + std::to_string(waiting) + " waiting" : "") << "\n";
    const json& job = printer["job"];
    const bool running = job.is_object() && job["stage"] != "ended";
    json event = {{"event", "status"},
                  {"port", printer["portName"]},
                  {"ready", Text(printer["connection"]["state"]) == "operational" && !running},
                  {"answer", running ? job["printerAnswer"] : json(nullptr)},
                  {"answerFields", running ? JobStatusFields(Text(job["printerAnswer"])) : json(nullptr)},
                  {"server", client.url()},
                  {"connection", printer["connection"]},
                  {"job", job},
                  {"storedJobs", printer["storedJobs"]},
                  {"queue", printer["queue"]}};
    EmitJson(io, event);
  }
  for (const json& pool : pools) {
    const int waiting = Waiting(pool["queue"]);
    io.out << "  pool " << Padded(Text(pool["name"]), 14) << "(" << PortsOf(pool) << "): " << PoolState(pool)
           << (waiting ? "; " + std::to_string(waiting) + " waiting" : "") << "\n";
    json event = pool;
    event["event"] = "pool";
    event["server"] = client.url();
    EmitJson(io, event);
  }
  return kExitOk;
}

}  // namespace jexprint
