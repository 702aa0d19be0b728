// The push socket's messages in OctoPrint's shapes, made from the server's
// snapshots: the plain state text and flags at every stage, the members of
// `current` that clients read, and the payload of each event.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "push/push_messages.h"
#include "push/sockjs_codec.h"

namespace jexprint::server {
namespace {

using nlohmann::json;

// Job times are seconds counted from here: a job ends at +95, and the progress test heats at +40
// and looks at +90.
constexpr int64_t kStart = 1'700'000'000;

// `professional` decides whether `temps` is filled from the printer's reported targets.
ServedPrinter Printer(bool professional = false) {
  ServedPrinter printer;
  printer.id = "ttyACM0";
  printer.portName = "ttyACM0";
  printer.model = "Tamber M1";
  printer.device = "/dev/ttyACM0";
  printer.baudRate = 115200;
  printer.professional = professional;
  return printer;
}

// `total` differs from `size` on purpose, 1500 against 1000, so a position in the file can be told
// from a count of bytes sent. Only an ended job gets an end time, 95 s after its start.
JobView Job(JobStage stage, JobOutcome outcome = JobOutcome::None) {
  JobView job;
  job.id = "j1";
  job.name = "part.gcode";
  job.size = 1000;
  job.stage = stage;
  job.outcome = outcome;
  job.sent = 750;
  job.total = 1500;
  job.startedAt = kStart;
  if (stage == JobStage::Ended) job.endedAt = kStart + 95;
  return job;
}

PrinterSnapshot Snapshot(Connection connection, std::optional<JobView> job = {}) {
  PrinterSnapshot snapshot;
  snapshot.connection = connection;
  snapshot.job = std::move(job);
  return snapshot;
}

struct StateCase {
  const char* what;
  PrinterSnapshot snapshot;
  const char* text;
  // The cases below fill these by position, and five adjacent bools swap without a compiler error,
  // so keep the order here and there the same.
  bool operational, printing, cancelling, ready, closedOrError;
};

TEST(push_messages, plain_state_text_and_flags) {
  // Differs from the free printer only in the reservation, which must clear `ready` and leave the
  // text at "Operational".
  PrinterSnapshot reserved = Snapshot(Connection::Operational);
  reserved.uploadReserved = true;
  PrinterSnapshot gone = Snapshot(Connection::Offline);
  gone.connectionText = "the serial device /dev/ttyACM0 is gone";
  // The job's stage outranks the connection: a Starting job on an Operational connection already
  // counts as printing. Without a job the connection decides, so Busy then means work that is not
  // ours, and the printer is not operational.
  const std::vector<StateCase> cases = {
      {"free", Snapshot(Connection::Operational), "Operational", true, false, false, true, false},
      {"free, an upload to print arriving", reserved, "Operational", true, false, false, false, false},
      {"opening the printer for a job", Snapshot(Connection::Operational, Job(JobStage::Starting)), "Starting",
       true, true, false, false, false},
      {"the job going to the printer is printing, not 'Sending file to SD'",
       Snapshot(Connection::Busy, Job(JobStage::Sending)), "Printing", true, true, false, false, false},
      {"printing", Snapshot(Connection::Busy, Job(JobStage::Printing)), "Printing", true, true, false, false, false},
      {"cancelling", Snapshot(Connection::Busy, Job(JobStage::Cancelling)), "Cancelling", true, false, true, false,
       false},
      {"after a job", Snapshot(Connection::Operational, Job(JobStage::Ended, JobOutcome::Completed)),
       "Operational", true, false, false, true, false},
      {"busy with another host's job", Snapshot(Connection::Busy), "Busy", false, false, false, false, false},
      {"not looked at yet", Snapshot(Connection::Unknown), "Connecting", false, false, false, false, false},
      {"gone", gone, "Offline", false, false, false, false, true},
      {"not registered", Snapshot(Connection::Unregistered), "Offline", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    const json state = StateJson(c.snapshot);
    EXPECT_EQ(state["text"], c.text) << c.what;
    EXPECT_EQ(PlainStateText(c.snapshot), c.text) << c.what;
    const json& flags = state["flags"];
    EXPECT_EQ(flags["operational"], c.operational) << c.what;
    EXPECT_EQ(flags["printing"], c.printing) << c.what;
    EXPECT_EQ(flags["cancelling"], c.cancelling) << c.what;
    EXPECT_EQ(flags["ready"], c.ready) << c.what;
    EXPECT_EQ(flags["closedOrError"], c.closedOrError) << c.what;
    // `flags` is const, and a const json may not be asked for a member it lacks, so these must be
    // present and false, not left out.
    for (const char* never : {"paused", "pausing", "resuming", "finishing", "error", "sdReady"})
      EXPECT_EQ(flags[never], false) << c.what << ": " << never;
  }
  // The detail goes in `error`, while the text stays the plain "Offline" that the case above
  // expects.
  EXPECT_EQ(StateJson(gone)["error"], gone.connectionText);
}

TEST(push_messages, current_holds_what_clients_read) {
  const ServedPrinter printer = Printer();
  PrinterSnapshot snapshot = Snapshot(Connection::Busy, Job(JobStage::Printing));
  // The whole job has been sent, so progress can no longer follow the bytes and is reckoned from
  // the slicer's estimate.
  snapshot.job->sent = snapshot.job->total = 1500;
  // Heating begins at +40 and the payload is made at +90, which gives the 50 s of printing checked
  // below.
  snapshot.job->states = {{"Heating", kStart + 40}};
  SlicerEstimate estimate;
  estimate.printSeconds = 200;
  // The second tool has a length but no volume, which must come out as null and not as a missing
  // member or a zero.
  estimate.filament = {{810.0, 5.36}, {12.5, std::nullopt}};
  const json payload = StatePayload({printer, snapshot, estimate, kStart + 90});

  std::set<std::string> members;
  for (const auto& item : payload.items()) members.insert(item.key());
  // Comparing the whole set makes an unexpected member fail as well as a missing one.
  EXPECT_EQ(members, (std::set<std::string>{"state", "job", "progress", "currentZ", "offsets", "resends", "temps",
                                            "logs", "messages", "busyFiles", "plugins"}));
  EXPECT_FALSE(payload.contains("serverTime")) << "the feed stamps it when it sends";
  EXPECT_TRUE(payload["logs"].empty());
  EXPECT_TRUE(payload["messages"].empty());
  EXPECT_EQ(payload["job"]["file"]["name"], "part.gcode");
  EXPECT_EQ(payload["job"]["file"]["origin"], "local");
  EXPECT_EQ(payload["job"]["file"]["size"], 1000);
  EXPECT_EQ(payload["job"]["estimatedPrintTime"], 200.0);
  EXPECT_EQ(payload["job"]["filament"]["tool0"]["length"], 810.0);
  EXPECT_EQ(payload["job"]["filament"]["tool0"]["volume"], 5.36);
  EXPECT_TRUE(payload["job"]["filament"]["tool1"]["volume"].is_null());
  // 50 of 200 estimated seconds printed since the upload ended.
  EXPECT_EQ(payload["progress"]["completion"], 25.0);
  // `filepos` follows the bytes sent, 1500 of 1500, scaled to the file's 1000, so it stands at the
  // end while `completion` is at 25.
  EXPECT_EQ(payload["progress"]["filepos"], 1000);
  // Counted from the job's start, 90 s, while the time left counts from the heating, 200 - 50 =
  // 150. The two therefore add up to 240 and not to the estimate of 200.
  EXPECT_EQ(payload["progress"]["printTime"], 90);
  EXPECT_EQ(payload["progress"]["printTimeLeft"], 150);
  EXPECT_EQ(payload["progress"]["printTimeLeftOrigin"], "estimate");
  EXPECT_EQ(payload["busyFiles"], json::array({{{"origin", "local"}, {"path", "part.gcode"}}}));
  EXPECT_EQ(payload["plugins"]["jexserial"]["printer"], "ttyACM0");
  EXPECT_EQ(payload["plugins"]["jexserial"]["job"]["stage"], "printing");

  const json current = CurrentMessage(payload, 1700000090.25);
  EXPECT_EQ(current["current"]["serverTime"], 1700000090.25);
  EXPECT_EQ(HistoryMessage(payload, 1.0)["history"]["state"], payload["state"]);

  // Without a job the members stay and hold null, so a client can read `job.file.name` without
  // first checking for `job`; `busyFiles` is an empty list instead.
  const json idle = StatePayload({printer, Snapshot(Connection::Operational), std::nullopt, kStart});
  EXPECT_TRUE(idle["busyFiles"].empty());
  EXPECT_TRUE(idle["job"]["file"]["name"].is_null());
  EXPECT_TRUE(idle["job"]["filament"].is_null());
  EXPECT_TRUE(idle["progress"]["completion"].is_null());
  EXPECT_TRUE(idle["progress"]["filepos"].is_null());
}

// The capabilities arrive as text and leave as numbers. `temps` holds one sample with both
// targets, stamped with the time the payload was made for.
TEST(push_messages, temperatures_are_the_targets_the_printer_reports) {
  PrinterSnapshot snapshot = Snapshot(Connection::Operational);
  CapabilitySummary capabilities;
  capabilities.extruderTemperature = "210";
  capabilities.platformTemperature = "90";
  snapshot.capabilities = capabilities;
  const ServedPrinter professional = Printer(true);
  const json temps = StatePayload({professional, snapshot, std::nullopt, kStart})["temps"];
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0]["time"], kStart);
  EXPECT_EQ(temps[0]["tool0"]["target"], 210);
  EXPECT_TRUE(temps[0]["tool0"]["actual"].is_null()) << "the printer measures nothing it tells";
  EXPECT_EQ(temps[0]["bed"]["target"], 90);
  // A model that does not report them, and a garbled figure.
  const ServedPrinter plain = Printer(false);
  // The same snapshot with the same figures: the printer's `professional` flag alone empties the
  // list.
  EXPECT_TRUE(StatePayload({plain, snapshot, std::nullopt, kStart})["temps"].empty());
  // "21x" must not be read as 21. The bed's figure is cleared as well, so no target is left, and
  // the list is empty instead of holding a sample without targets.
  capabilities.extruderTemperature = "21x";
  capabilities.platformTemperature.reset();
  snapshot.capabilities = capabilities;
  EXPECT_TRUE(StatePayload({professional, snapshot, std::nullopt, kStart})["temps"].empty());
}

TEST(push_messages, connected_and_reauth) {
  const ServerIdentity identity = MakeServerIdentity("1.5.0", "0.9.1", "ttyACM0=Workshop");
  const json connected = ConnectedMessage(identity)["connected"];
  EXPECT_EQ(connected["version"], "1.5.0");
  EXPECT_NE(connected["display_version"].get<std::string>().find("0.9.1"), std::string::npos);
  EXPECT_TRUE(connected["apikey"].is_null()) << "the key is never sent on the socket";
  EXPECT_EQ(connected["safe_mode"], false);
  EXPECT_EQ(connected["debug"], false);
  EXPECT_FALSE(connected["permissions"].empty());
  for (const auto& permission : connected["permissions"])
    for (const char* member : {"key", "name", "dangerous", "default_groups", "description", "needs"})
      EXPECT_TRUE(permission.contains(member)) << permission;
  // The hashes tell a reconnecting page whether to reload.
  EXPECT_EQ(identity.configHash, MakeServerIdentity("1.5.0", "0.9.1", "ttyACM0=Workshop").configHash);
  // Changes only the printers' names, which must show in the config hash; the next check changes
  // only the second version, which must show in the plugin hash.
  EXPECT_NE(identity.configHash, MakeServerIdentity("1.5.0", "0.9.1", "ttyACM0=Shed").configHash);
  EXPECT_NE(identity.pluginHash, MakeServerIdentity("1.5.0", "0.9.2", "ttyACM0=Workshop").pluginHash);

  EXPECT_EQ(ReauthRequiredMessage("stale"), json({{"reauthRequired", {{"reason", "stale"}}}}));
}

TEST(push_messages, event_payloads) {
  const JobView done = Job(JobStage::Ended, JobOutcome::Completed);
  const json started = EventMessage(PrintStartedEvent(Job(JobStage::Starting)));
  EXPECT_EQ(started["event"]["type"], "PrintStarted");
  EXPECT_EQ(started["event"]["payload"],
            json({{"name", "part.gcode"}, {"path", "part.gcode"}, {"origin", "local"}, {"size", 1000}}));

  const PushEvent printDone = PrintDoneEvent(done);
  // The end time less the start time, 95 s, sent as a floating-point number of seconds.
  EXPECT_EQ(printDone.payload["time"], 95.0);
  // The reason is the caller's: this job's outcome is Completed, and the payload still says
  // "cancelled".
  const PushEvent failed = PrintFailedEvent(done, "cancelled");
  EXPECT_EQ(failed.payload["reason"], "cancelled");
  EXPECT_EQ(failed.payload["time"], 95.0);
  JobProgress atEnd;
  atEnd.filepos = 500;
  // Sent as the whole number 42: the fraction is cut off, where rounding would give 43.
  atEnd.completion = 42.7;
  const PushEvent cancelled = PrintCancelledEvent(done, atEnd);
  EXPECT_EQ(cancelled.payload["fileposition"], 500);
  EXPECT_EQ(cancelled.payload["progress"], 42);
  // An unknown completion leaves `progress` out altogether instead of sending null or 0.
  EXPECT_FALSE(PrintCancelledEvent(done, JobProgress{}).payload.contains("progress"));

  // The flags are, in order, select and print as asked for, then both as they took effect. Here
  // select was not asked for and still took effect, so the two pairs must be kept apart.
  const PushEvent upload = UploadEvent("part.gcode", false, true, true, true);
  EXPECT_EQ(upload.payload, json({{"name", "part.gcode"}, {"path", "part.gcode"}, {"target", "local"},
                                  {"select", false}, {"print", true}, {"effective_select", true},
                                  {"effective_print", true}}));
  const PushEvent added = FileAddedEvent("part.gcode");
  EXPECT_EQ(added.payload["storage"], "local");
  EXPECT_EQ(added.payload["type"], json::array({"machinecode", "gcode"}));
  EXPECT_EQ(added.payload["operation"], "add");
  EXPECT_EQ(FileRemovedEvent("part.gcode").payload["operation"], "remove");

  // `port` is the device path, not the port name "ttyACM0" that the plugin's part of the state
  // uses.
  EXPECT_EQ(ConnectedEvent(Printer()).payload, json({{"port", "/dev/ttyACM0"}, {"baudrate", 115200}}));
  EXPECT_TRUE(EventMessage(DisconnectedEvent())["event"]["payload"].is_null()) << "OctoPrint sends none";
  const PushEvent error = ErrorEvent("the printer stopped answering", "timeout", "");
  EXPECT_EQ(error.payload, json({{"error", "the printer stopped answering"}, {"reason", "timeout"}}));
}

TEST(push_messages, odd_bytes_in_a_name_never_break_a_message) {
  JobView job = Job(JobStage::Printing);
  // The first two escapes are bytes that never occur in UTF-8, on which the json library's dump()
  // throws by default. The last three are U+2028, valid UTF-8 that older JavaScript does not
  // accept raw inside a string literal.
  job.name = std::string("bad\xff\xfe name \xe2\x80\xa8 with a line separator.gcode");
  const std::string text = MessageText(EventMessage(PrintStartedEvent(job)));
  const json back = json::parse(text);  // valid JSON, whatever the name held
  EXPECT_EQ(back["event"]["type"], "PrintStarted");
  // And SockJS's escapes keep it parseable by a browser's JSON.parse.
  const std::string frame = sockjs::MessageFrame({text});
  EXPECT_EQ(frame.find("\xe2\x80\xa8"), std::string::npos);
  // substr(1) drops the frame's type letter and leaves a JSON array. Its element equals the parsed
  // message without a second parse, so the frame carries the message as an object and not as a
  // string of JSON.
  EXPECT_EQ(json::parse(frame.substr(1))[0], back);
}

TEST(push_messages, what_clients_write) {
  // Text cut off in the middle gives an empty result; a client's bad input must not throw.
  EXPECT_FALSE(ParseClientMessage("{\"auth\": "));
  EXPECT_EQ((*ParseClientMessage("{\"auth\":\"a:b\"}"))["auth"], "a:b");
  EXPECT_EQ(ThrottleOf(*ParseClientMessage("{\"throttle\": 3}")), 3);
  // Only a JSON integer counts as a throttle: a number in quotes is not converted, and 1.5 is not
  // rounded.
  EXPECT_FALSE(ThrottleOf(*ParseClientMessage("{\"throttle\": \"3\"}")));
  EXPECT_FALSE(ThrottleOf(*ParseClientMessage("{\"throttle\": 1.5}")));
  // An array is valid JSON and gets through ParseClientMessage(), so ThrottleOf() itself must cope
  // with a message that is not an object.
  EXPECT_FALSE(ThrottleOf(*ParseClientMessage("[3]")));
}

}  // namespace
}  // namespace jexprint::server
#endif
