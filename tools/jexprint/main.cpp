#include <exception>
#include <iostream>

#include "commands.h"
#include "host_system.h"
#include "hresult_text.h"
#include "interrupts.h"

int main(int argc, char** argv) {
  jexprint::InstallSignalHandling();
  jexprint::Streams io{std::cout, std::cerr, jexprint::StdoutIsTerminal()};
  if (jexprint::StdinIsTerminal()) io.in = &std::cin;
  int code = jexprint::kExitFailure;
  // Caught here so that the objects holding private copies and child
  // programs are destroyed on the way out.
  try {
    code = jexprint::RunCommandLine(argc, argv, io);
  } catch (const std::exception& error) {
    std::cerr << "jexprint: " << error.what() << "\n";
  } catch (...) {
    std::cerr << "jexprint: an unexpected error\n";
  }
  std::cout.flush();
  return code;
}
