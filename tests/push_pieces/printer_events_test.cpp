// The events a printer's successive snapshots make, for whole scripted
// sequences: a print, a cancel asked here and one seen only at its end, a job
// that started and ended between two looks, failures, and the printer coming
// and going.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "push/printer_events.h"

namespace jexprint::server {
namespace {

// Plays lists of printer snapshots into a PrinterEventDetector and compares the events it returns
// for each look. The detector works on the difference between one snapshot and those before it, so
// the order of a list is part of the test and its first entry only sets the starting point. Small
// builders make the snapshots, Detect runs a whole list through one new detector, and Types
// shortens the events to names that are easy to compare. The first test checks which events come
// and in what order, the second what they carry.
constexpr int64_t kStart = 1'700'000'000;

ServedPrinter Printer() {
  ServedPrinter printer;
  // The id and the port name are the same while the device path differs, so the payload check at
  // the end can tell which of them is reported as the port.
  printer.id = printer.portName = "plain";
  printer.device = "/tmp/sim/tty";
  printer.baudRate = 115200;
  return printer;
}

// A snapshot without a job. It also serves for a printer that is offline, unknown or unregistered,
// since only the connection differs.
PrinterSnapshot Idle(Connection connection = Connection::Operational) {
  PrinterSnapshot snapshot;
  snapshot.connection = connection;
  return snapshot;
}

// Builds the job from its stage alone, with the same times in each call: start at 0, printing from
// second 20, end at second 80. Two calls with the same arguments are thus equal looks at one job,
// and a different id means a different job.
PrinterSnapshot WithJob(const std::string& id, JobStage stage, JobOutcome outcome = JobOutcome::None,
                        bool cancelRequested = false) {
  // A job that has ended leaves the printer Operational, any other keeps it Busy. Both count as
  // connected, so a job's start or end brings no Connected or Disconnected of its own.
  PrinterSnapshot snapshot = Idle(stage == JobStage::Ended ? Connection::Operational : Connection::Busy);
  JobView job;
  job.id = id;
  job.name = id + ".gcode";
  job.size = 1000;
  job.stage = stage;
  job.outcome = outcome;
  // A job still sending has 300 of 1500 bytes out, the other stages all 1500. Scaled to the
  // 1000-byte file, the finished upload stands at position 1000.
  job.sent = stage == JobStage::Sending ? 300 : 1500;
  job.total = 1500;
  job.startedAt = kStart;
  job.cancelRequested = cancelRequested;
  // States are recorded once the upload is over, and an ended job keeps them. The cancel payload
  // below depends on this: it needs to know when the printing began.
  if (stage != JobStage::Starting && stage != JobStage::Sending) job.states = {{"Printing", kStart + 20}};
  if (stage == JobStage::Ended) job.endedAt = kStart + 80;
  job.message = outcome == JobOutcome::Failed ? "the printer reported error 9511" : "";
  snapshot.job = job;
  return snapshot;
}

using Events = std::vector<std::string>;

// With n snapshots there must be n - 1 lists in `expected`. A look that should bring nothing still
// needs its empty list, or the lists after it would be compared with the wrong looks.
struct Script {
  const char* what;
  std::vector<PrinterSnapshot> snapshots;  // the first is the starting point
  std::vector<Events> expected;            // one list per later snapshot
};

// One detector sees the whole list, because it has to remember the earlier looks; a new one is
// made for each call, so scripts do not affect one another. The result has one entry per snapshot,
// the starting point included.
std::vector<std::vector<PushEvent>> Detect(const std::vector<PrinterSnapshot>& snapshots,
                                        std::optional<double> estimate = {}) {
  PrinterEventDetector detector(Printer());
  std::vector<std::vector<PushEvent>> all;
  for (const auto& snapshot : snapshots) all.push_back(detector.Observe(snapshot, estimate));
  return all;
}

// PrintFailed follows a cancel as well as an error, so its reason is added to the name:
// "PrintFailed(cancelled)" and "PrintFailed(error)" then compare as different events.
Events Types(const std::vector<PushEvent>& events) {
  Events types;
  for (const auto& event : events)
    types.push_back(event.type == "PrintFailed" ? "PrintFailed(" + event.payload["reason"].get<std::string>() + ")"
                                                : event.type);
  return types;
}

// Some rules the scripts pin down: a step that was missed is made up for, so a cancel first seen
// at the end still brings PrintCancelling before PrintCancelled. Connected comes before a job's
// events and Disconnected after them. Unknown after Operational is no event yet; Disconnected
// waits until the printer is Offline, and Unregistered after that adds nothing.
TEST(printer_events, scripted_sequences) {
  const std::vector<Script> scripts = {
      {"a print from start to end",
       {Idle(), WithJob("a", JobStage::Starting), WithJob("a", JobStage::Sending), WithJob("a", JobStage::Printing),
        WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Completed), Idle()},
       {{"PrintStarted"}, {}, {}, {}, {"PrintDone"}, {}}},
      {"a cancel asked for, then seen under way, then done",
       {WithJob("a", JobStage::Printing), WithJob("a", JobStage::Printing, JobOutcome::None, true),
        WithJob("a", JobStage::Cancelling, JobOutcome::None, true),
        WithJob("a", JobStage::Ended, JobOutcome::Cancelled, true)},
       {{"PrintCancelling"}, {}, {"PrintCancelled", "PrintFailed(cancelled)"}}},
      {"a cancel seen only at the end (from the printer's own panel)",
       {WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Cancelled)},
       {{"PrintCancelling", "PrintCancelled", "PrintFailed(cancelled)"}}},
      {"a job that started and ended between two looks",
       {WithJob("old", JobStage::Ended, JobOutcome::Completed), WithJob("new", JobStage::Ended, JobOutcome::Completed)},
       {{"PrintStarted", "PrintDone"}}},
      {"the printer reports an error",
       {WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Failed)},
       {{"Error", "PrintFailed(error)"}}},
      {"the printer stops answering after the upload, and is then gone",
       {WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Unreachable), Idle(Connection::Offline)},
       {{"Error", "PrintFailed(error)"}, {"Disconnected"}}},
      {"the job's end and the printer's going in one look: the job's events first",
       {WithJob("a", JobStage::Sending),
        [] {
          auto s = WithJob("a", JobStage::Ended, JobOutcome::UploadStopped);
          // WithJob makes an ended job's printer Operational, so the connection is changed
          // afterwards to have both changes in one look.
          s.connection = Connection::Offline;
          return s;
        }()},
       {{"Error", "PrintFailed(error)", "Disconnected"}}},
      {"a job interrupted by the server's stop", {WithJob("a", JobStage::Printing),
                                                  WithJob("a", JobStage::Ended, JobOutcome::Interrupted)},
       {{"PrintFailed(error)"}}},
      {"the printer comes, is busy, goes and comes back",
       {Idle(Connection::Unknown), Idle(Connection::Operational), Idle(Connection::Busy), Idle(Connection::Operational),
        Idle(Connection::Unknown), Idle(Connection::Offline), Idle(Connection::Offline), Idle(Connection::Unregistered),
        Idle(Connection::Operational)},
       {{"Connected"}, {}, {}, {}, {"Disconnected"}, {}, {}, {"Connected"}}},
      {"connected and a job in one look: Connected first",
       {Idle(Connection::Offline), WithJob("a", JobStage::Starting)}, {{"Connected", "PrintStarted"}}},
      {"a starting point in the middle of a job makes no event, its end does",
       {WithJob("a", JobStage::Cancelling, JobOutcome::None, true), WithJob("a", JobStage::Cancelling, JobOutcome::None, true),
        WithJob("a", JobStage::Ended, JobOutcome::Cancelled, true)},
       {{}, {"PrintCancelled", "PrintFailed(cancelled)"}}},
      {"an ended job looked at again makes nothing more",
       {WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Completed),
        WithJob("a", JobStage::Ended, JobOutcome::Completed), WithJob("a", JobStage::Ended, JobOutcome::Completed)},
       {{"PrintDone"}, {}, {}}},
      {"two jobs one after the other",
       {Idle(), WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Completed),
        WithJob("b", JobStage::Starting), WithJob("b", JobStage::Ended, JobOutcome::NotPrepared)},
       {{"PrintStarted"}, {"PrintDone"}, {"PrintStarted"}, {"Error", "PrintFailed(error)"}}},
  };
  for (const auto& script : scripts) {
    const auto all = Detect(script.snapshots);
    EXPECT_TRUE(all.front().empty()) << script.what << ": the starting point makes no event";
    // Checked before the loop, because the loop reads all[i + 1] for each expected list and must
    // not run past the end.
    ASSERT_EQ(all.size(), script.expected.size() + 1) << script.what;
    for (std::size_t i = 0; i < script.expected.size(); ++i)
      EXPECT_EQ(Types(all[i + 1]), script.expected[i]) << script.what << ", look " << i + 1;
  }
}

TEST(printer_events, payloads_name_the_job_and_the_cause) {
  const auto all = Detect({WithJob("a", JobStage::Printing), WithJob("a", JobStage::Ended, JobOutcome::Failed),
                        Idle(Connection::Offline), Idle(Connection::Operational)});
  const auto& failed = all[1];
  // Stops the test here if the two events are not both there, since the lines below index them.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].payload["error"], "the printer reported error 9511");
  // The two events word the cause differently: Error gives "firmware" as its reason, while the
  // PrintFailed beside it carries "error", as the scripts above show.
  EXPECT_EQ(failed[0].payload["reason"], "firmware");
  EXPECT_EQ(failed[1].payload["name"], "a.gcode");
  // The time is the whole job from start to end, 80 seconds, including the 20 before printing
  // began.
  EXPECT_EQ(failed[1].payload["time"], 80.0);
  // Entry 3 is the look at which the printer is back, so its first event is Connected. The port in
  // it is the device path, not the port name "plain".
  EXPECT_EQ(all[3][0].payload["port"], "/tmp/sim/tty");

  // A cancel reports where the job stood: with a 120 s estimate and 60 s
  // printed, half of it; the position never past the file.
  const auto cancelled = Detect({WithJob("a", JobStage::Printing, JobOutcome::None, true),
                              WithJob("a", JobStage::Ended, JobOutcome::Cancelled, true)},
                             120.0)[1];
  // There is no PrintCancelling here: the cancel was already requested at the starting point,
  // which makes no events.
  ASSERT_EQ(Types(cancelled), (Events{"PrintCancelled", "PrintFailed(cancelled)"}));
  EXPECT_EQ(cancelled[0].payload["progress"], 50);
  // All 1500 prepared bytes were sent, but the position counts within the file: 1000 × 1500 / 1500
  // = 1000. Position and progress are separate figures: the file is through while the print is
  // half done.
  EXPECT_EQ(cancelled[0].payload["fileposition"], 1000);
  EXPECT_EQ(cancelled[0].payload["time"], 80.0);
}

}  // namespace
}  // namespace jexprint::server
#endif
