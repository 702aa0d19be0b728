#include <ostream>

#include "hresult_text.h"
#include "serve_options.h"

namespace jexprint {

int RunServe(const CommonOptions&, const ServeOptions&, Streams io) {
  io.err << "jexprint: the print server runs on Linux only; on Windows the 3D print framework's spooler "
            "drives the printers.\n";
  return kExitFailure;
}

}  // namespace jexprint
