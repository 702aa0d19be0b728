#pragma once
// The push socket's messages as OctoPrint sends them, made from what the
// server knows: `connected` on open, `history` once a socket has
// authenticated, `current` as the state changes, `event` for what happened,
// and `reauthRequired` when the socket's login session has ended. Each is a
// JSON object with one member named after its kind. The push socket's
// sessions queue them (push_feed.h); printer_events.h decides which events a
// change of the printer's state makes; the upload and file routes make the
// file events.
//
// The state text is plain: a job that is being sent to the printer is
// "Printing" like one the printer prints (what it does is in the flags and
// the job), never "Sending file to SD". What the server knows beyond
// OctoPrint's members (the printer's id, its materials, the job's stage and
// outcome in the server's words) goes in `plugins.jexserial`, where OctoPrint
// puts additional state data and where its clients do not look.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "printer_registry.h"
#include "printer_snapshot.h"
#include "push/job_progress.h"
#include "slicer_estimate.h"

namespace jexprint::server {

// What `connected` says of the server.
struct ServerIdentity {
  std::string version;         // the OctoPrint version the API speaks as (/api/version's "server")
  std::string displayVersion;  // for people
  std::string branch;
  std::string pluginHash;      // changes when what the page may rely on changes
  std::string configHash;      // changes when the settings a client shows change
  bool debug = false;
  bool safeMode = false;
};
// The identity of this build: `serverVersion` is /api/version's "server",
// `programVersion` jexprint's own; the hashes are made from them and from
// `settingsText` (for example the printers' display names).
ServerIdentity MakeServerIdentity(const std::string& serverVersion, const std::string& programVersion,
                                  const std::string& settingsText);

nlohmann::json ConnectedMessage(const ServerIdentity& identity);
// "stale" (the session timed out or is unknown), "logout", "removed", "modified".
nlohmann::json ReauthRequiredMessage(const std::string& reason);

// OctoPrint's printer state text: "Operational", "Printing", "Cancelling",
// "Starting", "Connecting", "Busy", "Offline".
std::string PlainStateText(const PrinterSnapshot& snapshot);
// {"text", "flags", "error"}
nlohmann::json StateJson(const PrinterSnapshot& snapshot);
// OctoPrint's job object: the file, the slicer's estimate and filament.
nlohmann::json JobInfoJson(const PrinterSnapshot& snapshot, const std::optional<SlicerEstimate>& estimate);
// {"tool0": {"length": mm, "volume": cm3}, ...}; null without figures.
nlohmann::json FilamentJson(const std::optional<SlicerEstimate>& estimate);

// Everything a `current` or `history` message is made of at one moment.
struct StateView {
  const ServedPrinter& printer;
  const PrinterSnapshot& snapshot;
  std::optional<SlicerEstimate> estimate;  // of the snapshot's job
  int64_t now = 0;                         // seconds since the epoch
  std::string displayName;                 // the name a manager gave the printer; empty: none
};
// The payload without serverTime, which the feed stamps when it sends it
// (so that two payloads of the same state compare equal).
nlohmann::json StatePayload(const StateView& view);
nlohmann::json CurrentMessage(nlohmann::json payload, double serverTime);
nlohmann::json HistoryMessage(nlohmann::json payload, double serverTime);

struct PushEvent {
  std::string type;  // "PrintStarted", "Upload", ...
  nlohmann::json payload;
};
nlohmann::json EventMessage(const PushEvent& event);

// The print job events; `time` is the seconds the job ran (OctoPrint's "time").
PushEvent PrintStartedEvent(const JobView& job);
PushEvent PrintDoneEvent(const JobView& job);
// `reason`: "error", or "cancelled" (OctoPrint sends it after PrintCancelled).
PushEvent PrintFailedEvent(const JobView& job, const char* reason);
PushEvent PrintCancellingEvent(const JobView& job);
// With the file position and the completion at the end, where known.
PushEvent PrintCancelledEvent(const JobView& job, const JobProgress& atEnd);
// An upload through the API (the upload route): what was asked and what the
// server does.
PushEvent UploadEvent(const std::string& name, bool select, bool print, bool effectiveSelect, bool effectivePrint);
PushEvent FileAddedEvent(const std::string& name);
PushEvent FileRemovedEvent(const std::string& name);
PushEvent ConnectedEvent(const ServedPrinter& printer);
PushEvent DisconnectedEvent();
// `reason`: "connection", "timeout", "firmware", "start_print" or empty;
// `consequence`: "cancel", "disconnect" or empty.
PushEvent ErrorEvent(const std::string& error, const std::string& reason, const std::string& consequence);

// A message a client wrote on the push socket (one of a SockJS frame's, or a
// raw WebSocket message), parsed; nullopt when it is not JSON, which
// OctoPrint ignores. Its "auth" goes to CheckSocketAuth (login_sessions.h).
std::optional<nlohmann::json> ParseClientMessage(std::string_view text);
// {"throttle": n}: n (PushFeed::SetThrottle); nullopt for any other message.
std::optional<long long> ThrottleOf(const nlohmann::json& message);

// A message as the text that goes on the socket; odd bytes in names are
// replaced, never thrown over.
std::string MessageText(const nlohmann::json& message);

}  // namespace jexprint::server
