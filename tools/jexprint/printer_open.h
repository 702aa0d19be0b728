#pragma once
// The steps every printer command begins with: load the library with the
// settings applied, open the printer, and say in words what went wrong.
#include <memory>

#include "commands.h"
#include "library_api.h"
#include "printer_session.h"

namespace jexprint {

// Null with a message on io.err when the library cannot be loaded.
std::unique_ptr<LoadedLibrary> LoadLibraryFor(const CommonOptions& common, Streams io);
// Opens the printer; on failure writes a sentence a person can act on and
// answers the exit code (kExitOk on success).
int OpenPrinter(PrinterSession& session, const PrinterOptions& options, Streams io);

}  // namespace jexprint
