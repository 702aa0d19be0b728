#include <iostream>

#include "commands.h"
#include "host_system.h"

int main(int argc, char** argv) {
  jexprint::Streams io{std::cout, std::cerr, jexprint::StdoutIsTerminal()};
  const int code = jexprint::RunCommandLine(argc, argv, io);
  std::cout.flush();
  return code;
}
