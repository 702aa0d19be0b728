// The print server's figures, each beside its baseline and, where there is
// one, its goal:
// - an upload into the spool (curl -F, as PrusaSlicer sends it) beside the
//   same bytes written and synced into a file in the same folder;
// - a 1 GB upload beside a minimal receiver that reads the same request from
//   a socket and discards it (goal: at most 1.5 times), and beside one that
//   writes it into a file and syncs it, as the spool must;
// - GET /api/job p99 from 200 clients asking without pause, during a 1 GB
//   upload, and with 1000 idle connections open (goal: 15 ms each);
// - a 20 MB job from the request to the end of its upload to the printer;
// - 200 status requests sent at once, and the server's threads meanwhile;
// - the server's memory with four virtual printers, and over 100 jobs
//   (goal: at most 64 MiB, flat).
//
// Usage: server_bench [megabytes for the first upload, default 100]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using jexprint::test::json;
using jexprint::test::RigPrinter;
using jexprint::test::ServerRig;

constexpr double kUploadGoal = 1.5;
constexpr double kLatencyGoalMs = 15;
constexpr double kMemoryGoalMiB = 64;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* Verdict(bool met) { return met ? "within the goal" : "BEYOND the goal"; }

// Writes `bytes` to `path` (and syncs it) the way the spool does: the cost of
// the disk alone.
double WriteAndSync(const std::string& path, const char* bytes, size_t size) {
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, std::min<size_t>(size - done, 1 << 20));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fsync(fd);
  close(fd);
  const double seconds = Since(start);
  unlink(path.c_str());
  return seconds;
}

// A job file of about `megabytes` MiB: the sample job, repeated.
void WriteJobFile(const std::string& path, size_t megabytes) {
  const std::string piece = jexprint::test::JobOfSize(1 << 20).substr(0, 1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < megabytes; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 16);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// The least a server can do with an upload: read the request and drop the
// body (or, with `sink`, write it into that file and sync it); then answer
// 201. One request, on a thread of its own.
class MinimalReceiver {
 public:
  explicit MinimalReceiver(std::string sink = {}) : sink_(std::move(sink)) {
    listener_ = Listen(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~MinimalReceiver() {
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    std::vector<char> buffer(1 << 16);
    std::string head;
    size_t bodyStart = std::string::npos;
    while (bodyStart == std::string::npos) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return (void)close(fd);
      head.append(buffer.data(), static_cast<size_t>(n));
      bodyStart = head.find("\r\n\r\n");
    }
    bodyStart += 4;
    const auto at = head.find("Content-Length: ");
    const uint64_t length = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 16, nullptr, 10);
    if (head.find("100-continue") != std::string::npos) send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
    const int out = sink_.empty() ? -1 : open(sink_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    uint64_t got = head.size() - bodyStart;
    if (out >= 0 && got > 0) (void)!write(out, head.data() + bodyStart, got);
    while (got < length) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (out >= 0) (void)!write(out, buffer.data(), static_cast<size_t>(n));
      got += static_cast<uint64_t>(n);
    }
    if (out >= 0) {
      fsync(out);
      close(out);
      unlink(sink_.c_str());
    }
    const char answer[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    // The client closes first: nothing it still sends can reset the answer.
    shutdown(fd, SHUT_WR);
    while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    close(fd);
  }

  std::string sink_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// curl's upload of the file as PrusaSlicer makes it; the seconds it takes,
// negative when the answer is not 201.
double CurlUpload(const std::string& url, const std::string& key, const std::string& file) {
  const auto start = Clock::now();
  const auto upload = jexprint::test::Curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Api-Key: " + key, "-F",
                                            "print=false", "-F", "file=@" + file + ";filename=big.gcode",
                                            url + "/api/files/local"},
                                           600000);
  const double seconds = Since(start);
  if (upload.out != "201") std::fprintf(stderr, "server_bench: the upload to %s answered %s\n", url.c_str(), upload.out.c_str());
  return upload.out == "201" ? seconds : -1;
}

// A client on one kept-alive connection that asks and reads answers.
class KeptAliveClient {
 public:
  explicit KeptAliveClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    const int one = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~KeptAliveClient() { Close(); }
  KeptAliveClient(const KeptAliveClient&) = delete;
  KeptAliveClient& operator=(const KeptAliveClient&) = delete;

  // One GET; false when no whole answer came.
  bool Get(const std::string& path, const std::string& key) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + key + "\r\n\r\n";
    if (fd_ < 0 || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return false;
    std::string answer;
    size_t end = std::string::npos;
    char chunk[8192];
    while (end == std::string::npos) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      answer.append(chunk, static_cast<size_t>(n));
      end = answer.find("\r\n\r\n");
    }
    const auto at = answer.find("Content-Length: ");
    const size_t length = at == std::string::npos ? 0 : std::strtoul(answer.c_str() + at + 16, nullptr, 10);
    while (answer.size() < end + 4 + length) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      answer.append(chunk, static_cast<size_t>(n));
    }
    return answer.rfind("HTTP/1.1 200", 0) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Latencies {
  std::vector<double> ms;
  int failed = 0;
  double Percentile(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * double(ms.size())))];
  }
};

// `clients` clients ask GET /api/job without pause until `busy` is false.
Latencies Poll(const ServerRig& rig, int clients, const std::atomic<bool>& busy) {
  std::vector<Latencies> each(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      auto client = std::make_unique<KeptAliveClient>(rig.port());
      while (busy) {
        const auto begin = Clock::now();
        if (!client->Get("/api/job", rig.key())) {
          ++each[static_cast<size_t>(i)].failed;
          client = std::make_unique<KeptAliveClient>(rig.port());
          continue;
        }
        each[static_cast<size_t>(i)].ms.push_back(Since(begin) * 1000);
      }
    });
  for (auto& thread : threads) thread.join();
  Latencies all;
  for (auto& one : each) {
    all.ms.insert(all.ms.end(), one.ms.begin(), one.ms.end());
    all.failed += one.failed;
  }
  return all;
}

struct Memory {
  double rssMiB = 0, hwmMiB = 0;
};

Memory MemoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) memory.rssMiB = std::atof(line.c_str() + 6) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) memory.hwmMiB = std::atof(line.c_str() + 6) / 1024;
  }
  return memory;
}

bool UploadFigures(ServerRig& rig, size_t megabytes) {
  const std::string file = rig.dir().File("big.gcode");
  WriteJobFile(file, megabytes);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const double seconds = CurlUpload(rig.url(), rig.key(), file);
    if (seconds < 0) return false;
    best = std::min(best, seconds);
    rig.Delete("/api/files/local/big.gcode");
  }
  const std::string job = jex::test::ReadTextFile(file);
  double baseline = 1e9;
  for (int run = 0; run < 3; ++run)
    baseline = std::min(baseline, WriteAndSync(rig.spoolDir() + "/baseline", job.data(), job.size()));
  const double mb = double(job.size()) / double(1 << 20);
  std::printf("upload into the spool (%.0f MB, curl -F): %.3f s, %.0f MB/s; writing and syncing the same bytes "
              "into a file: %.3f s; ratio %.2f\n",
              mb, best, mb / best, baseline, best / baseline);
  unlink(file.c_str());
  return true;
}

// The 1 GB upload beside the minimal receivers, and the status requests
// answered meanwhile.
bool GigabyteFigures(ServerRig& rig) {
  const std::string file = rig.dir().File("gigabyte.gcode");
  WriteJobFile(file, 1024);
  double discard = 1e9, synced = 1e9, server = 1e9;
  for (int run = 0; run < 2; ++run) {
    {
      MinimalReceiver receiver;
      discard = std::min(discard, CurlUpload(receiver.url(), rig.key(), file));
    }
    {
      MinimalReceiver receiver(rig.spoolDir() + "/receiver-sink");
      synced = std::min(synced, CurlUpload(receiver.url(), rig.key(), file));
    }
    const double seconds = CurlUpload(rig.url(), rig.key(), file);
    if (seconds < 0 || discard < 0 || synced < 0) return false;
    server = std::min(server, seconds);
    rig.Delete("/api/files/local/big.gcode");
  }
  std::printf("1 GB upload (curl -F): the server %.3f s; a receiver that discards it %.3f s: ratio %.2f (goal %.1f, "
              "%s); a receiver that writes and syncs it %.3f s: ratio %.2f\n",
              server, discard, server / discard, kUploadGoal, Verdict(server / discard <= kUploadGoal), synced,
              server / synced);

  // 200 clients asking while the server takes the next 1 GB upload.
  std::atomic<bool> uploading{true};
  double seconds = 0;
  std::thread upload([&] {
    seconds = CurlUpload(rig.url(), rig.key(), file);
    uploading = false;
  });
  Latencies during = Poll(rig, 200, uploading);
  upload.join();
  rig.Delete("/api/files/local/big.gcode");
  const double p99 = during.Percentile(0.99);
  std::printf("GET /api/job from 200 clients during a 1 GB upload (%.2f s): %zu answers, p50 %.2f ms, p99 %.2f ms "
              "(goal %.0f ms, %s), slowest %.2f ms, %d failed\n",
              seconds, during.ms.size(), during.Percentile(0.5), p99, kLatencyGoalMs, Verdict(p99 <= kLatencyGoalMs),
              during.Percentile(1.0), during.failed);
  unlink(file.c_str());
  return seconds > 0 && during.failed == 0;
}

bool IdleConnectionFigures(const ServerRig& rig) {
  // Idle as a browser's or a slicer's kept-alive connection is: one request
  // answered, then nothing.
  std::vector<std::unique_ptr<KeptAliveClient>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<KeptAliveClient>(rig.port()));
    if (!idle.back()->Get("/api/version", rig.key())) {
      std::fprintf(stderr, "server_bench: idle connection %d was not served\n", i);
      return false;
    }
  }
  std::atomic<bool> polling{true};
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    polling = false;
  });
  Latencies with = Poll(rig, 200, polling);
  stop.join();
  const double p99 = with.Percentile(0.99);
  std::printf("GET /api/job from 200 clients with 1000 idle connections open: %zu answers, p50 %.2f ms, p99 %.2f ms "
              "(goal %.0f ms, %s), %d failed\n",
              with.ms.size(), with.Percentile(0.5), p99, kLatencyGoalMs, Verdict(p99 <= kLatencyGoalMs), with.failed);
  return with.failed == 0;
}

bool JobAndFloodFigures(ServerRig& rig) {
  // A 20 MB job from the request to the end of its upload to the printer.
  const std::string twenty = jexprint::test::JobOfSize(20 << 20);
  const auto start = Clock::now();
  const auto accepted = rig.Upload("", "twenty.gcode", twenty, {{"print", "true"}});
  const double received = Since(start);
  if (accepted.status != 201) {
    std::fprintf(stderr, "server_bench: the print request answered %d\n", accepted.status);
    return false;
  }
  rig.WaitForPrinter("SIM1", [](const json& p) { return p["job"]["stage"] != "starting" && p["job"]["stage"] != "sending"; },
                     std::chrono::minutes(5));
  const double sent = Since(start);
  rig.WaitForJobEnd("SIM1", std::chrono::minutes(5));
  std::printf("a 20 MB job: received and started in %.3f s, in the printer after %.3f s (%.1f MB/s end to end)\n",
              received, sent, 20.0 / sent);

  // 200 status requests at once, each on a connection of its own.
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
      ++ready;
      while (!go) std::this_thread::yield();
      const auto begin = Clock::now();
      const auto result = rig.Get("/api/job");
      latencies[i] = Since(begin);
      if (result.status == 200) ++answered;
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
  return answered == kClients;
}

// Four printers, 100 jobs printed over them; the server's memory at the
// start, after the first 10 jobs and after all.
bool MemoryFigures() {
  std::vector<RigPrinter> printers;
  for (int i = 1; i <= 4; ++i) printers.push_back({"plain", "SIM" + std::to_string(i), {}});
  ServerRig rig(printers);
  if (!rig.Start()) return false;
  for (int i = 1; i <= 4; ++i) rig.WaitUntilReady("SIM" + std::to_string(i));
  const Memory start = MemoryOf(rig.serverPid());
  const std::string job = jexprint::test::JobOfSize(200000);
  Memory afterTen;
  for (int round = 0; round < 25; ++round) {
    for (int i = 1; i <= 4; ++i) {
      const std::string id = "SIM" + std::to_string(i);
      const auto reply = rig.Upload("/printers/" + id, "job" + std::to_string(round) + ".gcode", job, {{"print", "true"}});
      if (reply.status != 201) {
        std::fprintf(stderr, "server_bench: job %d on %s answered %d\n", round, id.c_str(), reply.status);
        return false;
      }
    }
    for (int i = 1; i <= 4; ++i) rig.WaitForJobEnd("SIM" + std::to_string(i), std::chrono::minutes(2));
    for (int i = 1; i <= 4; ++i) rig.WaitUntilReady("SIM" + std::to_string(i));
    if (round == 2) afterTen = MemoryOf(rig.serverPid());
  }
  const Memory end = MemoryOf(rig.serverPid());
  std::printf("server memory with four printers: VmRSS %.1f MiB at the start, %.1f MiB after 12 jobs, %.1f MiB after "
              "100 (growth over the last 88: %+.1f MiB); VmHWM %.1f MiB (goal %.0f MiB, %s)\n",
              start.rssMiB, afterTen.rssMiB, end.rssMiB, end.rssMiB - afterTen.rssMiB, end.hwmMiB, kMemoryGoalMiB,
              Verdict(end.hwmMiB <= kMemoryGoalMiB));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  bool ok = true;
  {
    ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
    // Room for the 1 GB upload, and for 1200 connections from one address.
    if (!rig.Start({"--max-upload", std::to_string(std::max<size_t>(megabytes, 1024) + 8) + "M", "--max-connections",
                    "4096", "--max-connections-per-address", "4096"}))
      return 1;
    rig.WaitUntilReady("SIM1");
    ok = UploadFigures(rig, megabytes) && ok;
    ok = GigabyteFigures(rig) && ok;
    ok = IdleConnectionFigures(rig) && ok;
    ok = JobAndFloodFigures(rig) && ok;
  }
  ok = MemoryFigures() && ok;
  return ok ? 0 : 1;
}
