#include "hresult_text.h"

#include <cstdio>

namespace jexprint {

namespace {

struct HresultEntry {
  int32_t code;
  const char* name;
  const char* meaning;
};

constexpr HresultEntry kHresults[] = {
    {kS_OK, "S_OK", "success"},
    {kE_INVALIDARG, "E_INVALIDARG", "an argument is not valid, or no printer matches it"},
    {kE_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {kE_NOINTERFACE, "E_NOINTERFACE", "the printer cannot be opened: it is busy or its port is in use"},
    {kE_FAIL, "E_FAIL", "the request failed or is not known to the library"},
    {kE_ACCESSDENIED, "E_ACCESSDENIED", "refused: the printer is busy and no earlier answer is cached"},
    {kE_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "not enough memory for the job"},
};

}  // namespace

std::string HresultName(int32_t hr) {
  for (const auto& entry : kHresults)
    if (entry.code == hr) return entry.name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string DescribeHresult(int32_t hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  for (const auto& entry : kHresults)
    if (entry.code == hr) return std::string(code) + " (" + entry.name + ", " + entry.meaning + ")";
  return std::string(code) + " (an unknown result code)";
}

std::string ExitCodeHelp() {
  return "Exit codes:\n"
         "  0  success (for print: the printer reported the job complete)\n"
         "  1  any other failure\n"
         "  2  wrong command line\n"
         "  3  the library cannot be loaded\n"
         "  4  no printer is registered for that port, or its configuration cannot be read\n"
         "  5  the printer is busy, or its port is in use by another program\n"
         "  6  the job file cannot be read or is refused (empty, a folder, not text; --strict)\n"
         "  7  the job could not be prepared, nothing was sent (encrypted models: job key missing?)\n"
         "  8  the upload stopped before the whole job was sent\n"
         "  9  the printer reported an error for the job\n"
         " 10  cancelled by the user\n"
         " 11  the printer stopped answering\n";
}

}  // namespace jexprint
