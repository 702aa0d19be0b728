/*
 * Lets tests decide when a virtual printer's job ends and see which jobs reached it. Each job
 * starts with a marker line holding its name, which is later read back from the printer's uploads.
 * A test waits until the server shows a named job printing, then releases it, which changes the
 * simulator's state and waits for the server to notice. Command line runs use the same rig's
 * environment and spool folder.
 */
#ifndef _WIN32
#include "queue_fixture.h"

#include <gtest/gtest.h>

namespace jexprint::test {

namespace {

constexpr char kMark[] = "; queue-test job ";

}  // namespace

RigPrinter HoldingPrinter(const std::string& port, char material) {
  // The material is captured by value because the lambda is used after this function has returned.
  return {"plain", port, [material](jex::sim::Settings& s) {
            // Printing, for as many status queries as any test makes.
            s.statesAfterUpload = std::vector<int>(100000, 2);
            s.cartridges = {jex::sim::Cartridge{material, '1', 'G'}};
          }};
}

std::string MarkedJob(const std::string& name, size_t bytes) { return kMark + name + "\n" + JobOfSize(bytes); }

std::vector<std::string> ReceivedJobs(jex::test::SimPrinter& printer) {
  std::vector<std::string> names;
  for (const auto& upload : printer.uploads()) {
    const std::string text(upload.payload.begin(), upload.payload.end());
    const auto at = text.find(kMark);
    if (at == std::string::npos) {
      // The placeholder keeps the names aligned with the uploads, index by index.
      names.push_back("?");
      continue;
    }
    // sizeof counts the terminating zero: 18 - 1 = 17, so a mark at 0 puts the name at 17.
    const auto start = at + sizeof kMark - 1;
    // The library ends the job's lines with CR LF.
    names.push_back(text.substr(start, text.find_first_of("\r\n", start) - start));
  }
  return names;
}

json WaitUntilPrinting(const ServerRig& rig, const std::string& printerId, const std::string& name) {
  return rig.WaitForPrinter(printerId, [&](const json& p) {
    return JobStage(p) == "printing" && p["job"]["name"] == name && p["job"]["printerStatus"] == "Printing";
  });
}

void Release(ServerRig& rig, size_t index, const std::string& printerId, const std::string& name) {
  // Without this wait the state change could end the job before it.
  WaitUntilPrinting(rig, printerId, name);
  rig.sim(index).setState(10);
  rig.WaitForPrinter(printerId, [&](const json& p) {
    // Ended, or the next job already under way.
    return p["job"].is_object() && (p["job"]["name"] != name || JobStage(p) == "ended");
  });
}

CliRun RunCli(const ServerRig& rig, const std::vector<std::string>& args) {
  static int runs = 0;
  const std::string errFile = rig.dir().File("cli-" + std::to_string(++runs) + ".err");
  auto env = rig.env();
  env["JEX_SPOOL_DIR"] = rig.spoolDir();
  Subprocess cli;
  CliRun run;
  // The code stays -1 on this path.
  if (!cli.Start(JEXPRINT_PROGRAM, args, env, errFile)) {
    ADD_FAILURE() << "cannot start " << JEXPRINT_PROGRAM;
    return run;
  }
  // Output is drained before waiting, as a child blocked on a full pipe would not exit.
  run.out = cli.ReadAll(180000);
  run.code = cli.Wait(30000);
  run.err = jex::test::ReadTextFile(errFile);
  return run;
}

std::vector<std::string> QueueNames(const json& listing) {
  std::vector<std::string> names;
  for (const json& entry : listing["queue"]) names.push_back(entry["name"]);
  return names;
}

std::vector<int> QueuePlaces(const json& listing) {
  std::vector<int> places;
  for (const json& entry : listing["queue"]) places.push_back(entry["place"]);
  return places;
}

}  // namespace jexprint::test
#endif  // _WIN32
