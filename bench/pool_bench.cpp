// The print queue and a printer pool, end to end through the server, side by
// side in one run with one server:
// - 4 jobs sent at once to one printer, which prints them one after the
//   other from its queue (the baseline);
// - 32 jobs sent at once to a pool of 8 printers of the same model (goal: at
//   most 1.1 times the baseline: the pool's printers work at the same time,
//   and the queue hands each one its next job as the one before ends).
// Every job is a real slicer's job, and every virtual printer reports the
// same fifty seconds of printing for it, so that both runs do the same work
// per printer. The library's capabilities query holds its one lock for all
// printers, so the pool's printers wait for each other there; the figure
// shows what that costs. From the first request to the last job's end, as a farm of
// four clients sends them.
//
// Usage: pool_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server_rig.h"
#include "support/slicer_figures.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using jexprint::test::json;
using jexprint::test::Reply;
using jexprint::test::RigPrinter;
using jexprint::test::ServerRig;

constexpr double kGoal = 1.1;
constexpr int kPoolPrinters = 8;
constexpr int kJobsPerPrinter = 4;
constexpr int kClients = 4;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// About fifty seconds of printing for every job (the printer's states, asked
// about every second and a quarter), then cooling and done; the same on
// every printer.
RigPrinter BenchPrinter(const std::string& port) {
  return {"plain", port, [](jex::sim::Settings& s) {
            s.statesAfterUpload = std::vector<int>(24, 2);
            s.statesAfterUpload.insert(s.statesAfterUpload.end(), {5, 8, 10});
          }};
}

// Sends the jobs to `prefix` from a few clients at once; false when one is
// not taken. A client whose upload finds the server's uploads all taken
// tries again.
bool SendJobs(const ServerRig& rig, const std::string& prefix, const std::string& job, const std::string& tag,
              int count) {
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        const std::string name = tag + "-" + std::to_string(i) + ".gcode";
        Reply sent;
        for (int attempt = 0; attempt < 100; ++attempt) {
          sent = rig.Upload(prefix, name, job, {{"print", "true"}});
          if (sent.status != 503) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (sent.status != 201) {
          std::fprintf(stderr, "pool_bench: %s was answered %d: %s\n", name.c_str(), sent.status, sent.body.c_str());
          ok = false;
        }
      }
    });
  for (auto& client : clients) client.join();
  return ok;
}

// Waits until `count` jobs of the listing at `files` have ended; false on
// time-out or when one did not complete.
bool WaitForEnds(const ServerRig& rig, const std::string& files, int count) {
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  while (Clock::now() < deadline) {
    const Reply listed = rig.Get(files);
    int ended = 0;
    if (listed.status == 200)
      for (const json& file : listed.data["files"]) {
        if (file["jexserial"]["state"] != "ended") continue;
        if (file["jexserial"]["outcome"] != "completed") {
          std::fprintf(stderr, "pool_bench: %s ended %s\n", file["name"].get<std::string>().c_str(),
                       file["jexserial"]["outcome"].dump().c_str());
          return false;
        }
        ++ended;
      }
    if (ended >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "pool_bench: the jobs did not all end within 10 minutes\n");
  return false;
}

// What a listing's jobs took: each one from the start of its upload to its
// end, and on each printer the time from one job's end to the next one's
// upload (whole seconds, as the server records them), on average.
struct Spans {
  double job = 0;
  double handOff = 0;
};
Spans SpansOf(const json& files) {
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> byPrinter;  // (start, end)
  double jobs = 0, count = 0;
  for (const json& file : files) {
    const int64_t end = file["jexserial"]["endedAt"].get<int64_t>();
    const int64_t took = file["prints"]["last"]["printTime"].get<int64_t>();
    byPrinter[file["jexserial"]["printer"].get<std::string>()].push_back({end - took, end});
    jobs += static_cast<double>(took);
    ++count;
  }
  double gaps = 0, gapCount = 0;
  for (auto& [printer, spans] : byPrinter) {
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i, ++gapCount) gaps += static_cast<double>(spans[i].first - spans[i - 1].second);
  }
  return {count ? jobs / count : 0, gapCount ? gaps / gapCount : 0};
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<RigPrinter> printers = {BenchPrinter("ONE")};
  std::string members;
  for (int i = 1; i <= kPoolPrinters; ++i) {
    const std::string port = "P" + std::to_string(i);
    printers.push_back(BenchPrinter(port));
    members += (i > 1 ? "," : "") + port;
  }
  ServerRig rig(printers);
  if (!rig.Start({"--pool", "bench=" + members})) return 1;
  rig.WaitUntilReady("ONE");
  for (int i = 1; i <= kPoolPrinters; ++i) rig.WaitUntilReady("P" + std::to_string(i));
  // PrusaSlicer's ring, as it sliced it (about 90 KB).
  const std::string job = jex::test::ReadTextFile(jex::test::RealSampleJobPath("prusaslicer-ring-arcs.gcode"));

  auto start = Clock::now();
  if (!SendJobs(rig, "/printers/ONE", job, "one", kJobsPerPrinter)) return 1;
  if (!WaitForEnds(rig, "/printers/ONE/api/files", kJobsPerPrinter)) return 1;
  const double one = Since(start);
  const Spans oneSpans = SpansOf(rig.Get("/printers/ONE/api/files").data["files"]);
  std::printf("%d jobs sent at once to one printer, printed from its queue: %.2f s (%.2f s a job; from its upload "
              "to its end %.1f s, from one job's end to the next one's upload %.1f s)\n",
              kJobsPerPrinter, one, one / kJobsPerPrinter, oneSpans.job, oneSpans.handOff);

  const int poolJobs = kPoolPrinters * kJobsPerPrinter;
  start = Clock::now();
  if (!SendJobs(rig, "/pools/bench", job, "pool", poolJobs)) return 1;
  if (!WaitForEnds(rig, "/pools/bench/api/files", poolJobs)) return 1;
  const double pool = Since(start);

  // Each job printed once, and the work spread over the pool's printers.
  std::map<std::string, int> perPrinter;
  const Reply files = rig.Get("/pools/bench/api/files");
  for (const json& file : files.data["files"])
    if (file["jexserial"]["printer"].is_string()) ++perPrinter[file["jexserial"]["printer"].get<std::string>()];
  std::size_t uploads = 0;
  for (int i = 1; i <= kPoolPrinters; ++i) uploads += rig.sim(static_cast<size_t>(i)).uploads().size();
  std::string spread;
  for (const auto& [printer, jobs] : perPrinter) spread += " " + printer + ":" + std::to_string(jobs);
  const double ratio = pool / one;
  const Spans poolSpans = SpansOf(files.data["files"]);
  std::printf("%d jobs sent at once to a pool of %d printers: %.2f s (from its upload to its end %.1f s, from one "
              "job's end to the next one's upload %.1f s); %zu uploads to its printers, jobs per printer%s\n",
              poolJobs, kPoolPrinters, pool, poolSpans.job, poolSpans.handOff, uploads, spread.c_str());
  std::printf("the pool's %d jobs beside one printer's %d: %.2fx (goal: at most %.1fx, %s)\n", poolJobs,
              kJobsPerPrinter, ratio, kGoal, ratio <= kGoal ? "within the goal" : "BEYOND the goal");
  return uploads == static_cast<std::size_t>(poolJobs) ? 0 : 1;
}
