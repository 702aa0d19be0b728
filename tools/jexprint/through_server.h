#pragma once
// The command line as a client of a running print server: when a server
// serves this machine's printers, `print`, `status`, `cancel` and
// `capabilities` go through it, so that a job can be followed and cancelled
// from any terminal and no second program opens a port a job uses. Each
// answers nullopt when no server serves the printer (the command then works
// directly, as without a server), else the command's exit code.
#include <optional>

#include "commands.h"

namespace jexprint {

std::optional<int> PrintThroughServer(const CommonOptions& common, const PrintOptions& options, Streams io);
std::optional<int> StatusThroughServer(const CommonOptions& common, const PrinterOptions& options, Streams io);
std::optional<int> CancelThroughServer(const CommonOptions& common, const PrinterOptions& options, Streams io);
std::optional<int> CapabilitiesThroughServer(const CommonOptions& common, const CapabilitiesOptions& options,
                                             Streams io);

}  // namespace jexprint
