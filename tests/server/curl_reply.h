#pragma once
// curl's answer as the server tests read it: run with -w '\n%{http_code}',
// curl writes the body and then the status on a line of its own.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_process.h"

namespace jexprint::test {

struct CurlReply {
  int status = 0;  // 0: no answer
  std::string body;
  nlohmann::json data;  // the body as JSON, discarded when it is none
  std::string headers;  // the response's head as curl wrote it, when asked for
};

// The output of a curl run whose arguments end with -w '\n%{http_code}'.
CurlReply ReadCurlReply(const ProgramResult& run);

// curl from the system with `args` and -w '\n%{http_code}' after them. With
// `headersFile`, curl writes the response's head there (-D) and the reply
// holds it (empty when there was no answer).
CurlReply CurlForReply(std::vector<std::string> args, const std::string& headersFile = "");

}  // namespace jexprint::test
