#pragma once
// The command line as a client of a running print server: when a server
// serves this machine's printers, `print`, `status`, `cancel` and
// `capabilities` go through it, so that a job can be followed and cancelled
// from any terminal and no second program opens a port a job uses. Each
// answers nullopt when no server serves the printer (the command then works
// directly, as without a server), else the command's exit code. `print
// --pool`, `queue` and `cancel JOB-ID` need a server.
#include <optional>

#include "commands.h"

namespace jexprint {

std::optional<int> PrintThroughServer(const CommonOptions& common, const PrintOptions& options, Streams io);
std::optional<int> StatusThroughServer(const CommonOptions& common, const PrinterOptions& options, Streams io);
std::optional<int> CancelThroughServer(const CommonOptions& common, const PrinterOptions& options, Streams io);
std::optional<int> CapabilitiesThroughServer(const CommonOptions& common, const CapabilitiesOptions& options,
                                             Streams io);
// The commands that only a print server can answer, or answer for every
// printer at once: nullopt when no server runs.
std::optional<int> QueueThroughServer(const CommonOptions& common, const QueueOptions& options, Streams io);
std::optional<int> CancelJobThroughServer(const CommonOptions& common, const std::string& jobId, Streams io);
std::optional<int> StatusOfAllThroughServer(const CommonOptions& common, Streams io);

}  // namespace jexprint
