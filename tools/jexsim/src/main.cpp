// jexsim: the virtual printer as a program. See --help.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "jexsim/command_line.h"
#include "jexsim/simulator.h"

namespace {

// The handler does nothing but set this flag, which has a type a signal handler may write; main's
// loop looks at it between polls.
volatile sig_atomic_t stopSignal = 0;

void onSignal(int) { stopSignal = 1; }

// True once stdin has been closed (end of file or an error).
bool stdinClosed() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  if (input.revents & POLLNVAL) return true;
  // Whatever was typed is read and thrown away; only a result of 0 or less, end of file or an
  // error, matters.
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return n <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto line = jex::sim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!line) {
    std::cerr << "jexsim: " << error << "\nTry jexsim --help.\n";
    return 2;
  }
  if (line->help) {
    std::cout << jex::sim::kHelpText;
    return 0;
  }

  jex::sim::Settings settings = line->settings;
  if (line->trace) settings.trace = [](std::string_view text) { std::cerr << "jexsim: " << text << '\n'; };
  jex::sim::Simulator simulator(settings);
  if (!simulator.start(&error)) {
    std::cerr << "jexsim: cannot open a pseudo-terminal: " << error << '\n';
    return 1;
  }
  if (!line->link.empty() && !simulator.makeSymlink(line->link, &error)) {
    std::cerr << "jexsim: " << error << '\n';
    return 1;
  }
  std::cout << simulator.devicePath() << std::endl;

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  while (!stopSignal && simulator.running()) {
    if (!line->ignoreStdin && stdinClosed()) break;
    pollfd input{line->ignoreStdin ? -1 : STDIN_FILENO, POLLIN, 0};
    ::poll(&input, 1, 100);
  }
  simulator.stop();
  std::cout << simulator.summaryJson() << std::endl;
  const jex::sim::UploadReport last = simulator.lastUpload();
  const bool uploaded = simulator.counters().uploadsStarted > 0;
  return uploaded && std::string_view(last.verdict()) == "bad" ? 3 : 0;
}
