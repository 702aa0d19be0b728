/*
 * Plays the printer on a thread that starts in the constructor and is joined in the destructor.
 * Run answers the status query first, looks for the upload command only after that, and then drops
 * what it reads until it is stopped.
 */
#include "support/draining_printer.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace jex::test {

DrainingPrinter::DrainingPrinter(PtyPair& pty, std::function<bool()> onUpload)
    : pty_(pty), onUpload_(std::move(onUpload)), thread_([this] { Run(); }) {}

DrainingPrinter::~DrainingPrinter() {
  stop_ = true;
  thread_.join();
}

void DrainingPrinter::Run() {
  std::string seen;
  bool answered = false;
  char buffer[1 << 16];
  while (!stop_) {
    if (pty_.masterFd() < 0) return;
    pollfd fd{pty_.masterFd(), POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ on a silent line.
    if (poll(&fd, 1, 20) <= 0) continue;
    const ssize_t n = read(pty_.masterFd(), buffer, sizeof buffer);
    if (n <= 0) continue;
    if (sawUpload_) continue;
    seen.append(buffer, static_cast<size_t>(n));
    if (!answered && seen.find("JEXv3/query=j") != std::string::npos) {
      answered = true;
      seen.clear();
      pty_.WriteMaster("j:10,0\n");
    } else if (answered && seen.find("JEXv3/upload=") != std::string::npos) {
      sawUpload_ = true;
      if (onUpload_ && onUpload_()) {
        pty_.CloseMaster();
        return;
      }
    } else if (seen.size() > 64) {
      // The kept tail lets a command split over two reads still match.
      seen.erase(0, seen.size() - 64);
    }
  }
}

}  // namespace jex::test
#endif
