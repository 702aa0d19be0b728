// The print server's figures: how fast an upload goes through the server into
// its spool, beside the same bytes written into a file in the same folder and
// synced as the server syncs them (the baseline); how long a job of 20 MB takes
// from the slicer's request to the end of its upload to the virtual printer;
// and how long 200 status requests sent at once take to be answered, and how
// many threads the server has meanwhile.
//
// Usage: server_bench [megabytes]
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using jexprint::test::json;
using jexprint::test::RigPrinter;
using jexprint::test::ServerRig;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double WriteAndSync(const std::string& path, const std::string& bytes) {
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 16));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fsync(fd);
  close(fd);
  const double seconds = Since(start);
  unlink(path.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  if (!rig.Start({"--max-upload", std::to_string(megabytes + 8) + "M"})) return 1;
  rig.WaitUntilReady("SIM1");

  // Into the spool: curl streams the file as PrusaSlicer does.
  const std::string job = jexprint::test::JobOfSize(megabytes << 20);
  const std::string file = rig.dir().File("big.gcode");
  jex::test::WriteTextFile(file, job);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const auto upload = jexprint::test::Curl({"-o", "/dev/null", "-w", "%{http_code}", "-H",
                                              "X-Api-Key: " + rig.key(), "-F", "print=false", "-F",
                                              "file=@" + file + ";filename=big.gcode", rig.url() + "/api/files/local"});
    const double seconds = Since(start);
    if (upload.out != "201") {
      std::fprintf(stderr, "server_bench: the upload answered %s\n", upload.out.c_str());
      return 1;
    }
    best = std::min(best, seconds);
    rig.Delete("/api/files/local/big.gcode");
  }
  double baseline = 1e9;
  for (int run = 0; run < 3; ++run) baseline = std::min(baseline, WriteAndSync(rig.spoolDir() + "/baseline", job));
  const double mb = double(job.size()) / double(1 << 20);
  std::printf("upload into the spool (%.0f MB, curl -F): %.3f s, %.0f MB/s; writing and syncing the same bytes "
              "into a file: %.3f s; ratio %.2f\n",
              mb, best, mb / best, baseline, best / baseline);

  // A 20 MB job from the request to the end of its upload to the printer.
  const std::string twenty = jexprint::test::JobOfSize(20 << 20);
  const auto start = Clock::now();
  const auto accepted = rig.Upload("", "twenty.gcode", twenty, {{"print", "true"}});
  const double received = Since(start);
  if (accepted.status != 201) {
    std::fprintf(stderr, "server_bench: the print request answered %d\n", accepted.status);
    return 1;
  }
  rig.WaitForPrinter("SIM1", [](const json& p) { return p["job"]["stage"] != "starting" && p["job"]["stage"] != "sending"; },
                     std::chrono::minutes(5));
  const double sent = Since(start);
  rig.WaitForJobEnd("SIM1", std::chrono::minutes(5));
  std::printf("a 20 MB job: received and started in %.3f s, in the printer after %.3f s (%.1f MB/s end to end)\n",
              received, sent, 20.0 / sent);

  // 200 status requests at once.
  constexpr int kClients = 200;
  std::atomic<int> ready{0}, answered{0}, mostThreads{0};
  std::atomic<bool> go{false}, done{false};
  std::thread watcher([&] {
    while (!done) {
      const int threads = jexprint::test::ThreadCount(rig.serverPid());
      if (threads > mostThreads) mostThreads = threads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> clients;
  std::vector<double> latencies(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", rig.port());
      client.set_connection_timeout(60);
      ++ready;
      while (!go) std::this_thread::yield();
      const auto begin = Clock::now();
      const auto result = client.Get("/api/job", httplib::Headers{{"X-Api-Key", rig.key()}});
      latencies[i] = Since(begin);
      if (result && result->status == 200) ++answered;
    });
  }
  while (ready < kClients) std::this_thread::yield();
  const auto flood = Clock::now();
  go = true;
  for (auto& client : clients) client.join();
  const double all = Since(flood);
  done = true;
  watcher.join();
  std::sort(latencies.begin(), latencies.end());
  std::printf("%d status requests at once: %d answered in %.3f s (median %.1f ms, slowest %.1f ms); server threads "
              "at most %d\n",
              kClients, answered.load(), all, latencies[kClients / 2] * 1000, latencies.back() * 1000,
              mostThreads.load());
  return answered == kClients ? 0 : 1;
}
