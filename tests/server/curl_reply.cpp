// Linux only, like the print server.
#ifndef _WIN32
#include "curl_reply.h"

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace jexprint::test {

CurlReply ReadCurlReply(const ProgramResult& run) {
  CurlReply reply;
  const auto newline = run.out.rfind('\n');
  if (newline == std::string::npos) return reply;
  reply.status = std::atoi(run.out.c_str() + newline + 1);
  reply.body = run.out.substr(0, newline);
  reply.data = nlohmann::json::parse(reply.body, nullptr, false);
  return reply;
}

CurlReply CurlForReply(std::vector<std::string> args, const std::string& headersFile) {
  if (!headersFile.empty()) {
    // A head left from an earlier request must not pass for this one's.
    std::error_code ignored;
    std::filesystem::remove(headersFile, ignored);
    args.insert(args.end(), {"-D", headersFile});
  }
  args.insert(args.end(), {"-w", "\n%{http_code}"});
  CurlReply reply = ReadCurlReply(Curl(args));
  if (!headersFile.empty()) reply.headers = jex::test::ReadTextFile(headersFile);
  return reply;
}

}  // namespace jexprint::test
#endif  // _WIN32
