#pragma once
// The steps every printer command begins with: load the library with the
// settings applied, open the printer, and say in words what went wrong.
#include <memory>
#include <optional>
#include <string>

#include "catalogue_file.h"
#include "commands.h"
#include "library_api.h"
#include "printer_session.h"

namespace jexprint {

// Null with a message on io.err when the library cannot be loaded.
std::unique_ptr<LoadedLibrary> LoadLibraryFor(const CommonOptions& common, Streams io);
// Opens the printer; on failure writes a sentence a person can act on and
// answers the exit code (kExitOk on success).
int OpenPrinter(PrinterSession& session, const PrinterOptions& options, Streams io);

// The catalogue model registered for a port name in the directory device
// tree; nullopt where that is not known (the registry, no such printer).
std::optional<CatalogueModel> RegisteredModel(const std::string& port);
// 2 when the registered model has two extruders, 0 when that is not known.
int RegisteredExtruders(const std::string& port);

}  // namespace jexprint
