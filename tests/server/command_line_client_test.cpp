// The command line as a client of a running print server: `print`, `status`,
// `cancel` and `capabilities` go through the server, so that a job is
// followed and cancelled from any terminal, and a second command never opens
// a port a job uses. Without a server they work directly, as before.
#ifndef _WIN32
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "hresult_text.h"
#include "server_rig.h"

namespace jexprint::test {
namespace {

// The environment of a jexprint run on this machine: the printers' settings,
// and the spool of the rig's server, where it says where it listens.
std::map<std::string, std::string> ClientEnv(const ServerRig& rig) {
  auto env = rig.env();
  env["JEX_SPOOL_DIR"] = rig.spoolDir();
  return env;
}

ProgramResult Jexprint(const ServerRig& rig, const std::vector<std::string>& args,
                       std::map<std::string, std::string> extra = {}) {
  auto env = ClientEnv(rig);
  for (auto& [name, value] : extra) env[name] = value;
  return RunProgram(JEXPRINT_PROGRAM, args, env, 120000);
}

RigPrinter SlowPrinter(const std::string& port) {
  return {"plus", port, [](jex::sim::Settings& s) {
            s.replyDelayMs = 120;
            s.statesAfterUpload = {2, 2, 2, 5, 8, 10};
          }};
}

TEST(command_line_client, status_capabilities_print_and_cancel_from_other_terminals_go_through_the_server) {
  ServerRig rig({SlowPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");

  const ProgramResult idle = Jexprint(rig, {"status", "--port", "SIM1"});
  EXPECT_EQ(idle.code, kExitOk) << idle.out;
  EXPECT_NE(idle.out.find("served by the print server at " + rig.url()), std::string::npos) << idle.out;
  EXPECT_NE(idle.out.find("free for a job"), std::string::npos) << idle.out;
  // The port name is matched as the library matches it, ignoring case.
  EXPECT_EQ(Jexprint(rig, {"status", "--port", "sim1"}).code, kExitOk);
  const ProgramResult capabilities = Jexprint(rig, {"capabilities", "--port", "SIM1"});
  EXPECT_EQ(capabilities.code, kExitOk) << capabilities.out;
  EXPECT_NE(capabilities.out.find("Material1: Primary Extruder: JEX PLA"), std::string::npos) << capabilities.out;
  EXPECT_NE(Jexprint(rig, {"capabilities", "--xml", "--port", "SIM1"}).out.find("<psk3dx:Material1>"),
            std::string::npos);

  // A print in one terminal...
  const std::string job = rig.dir().File("part.gcode");
  jex::test::WriteTextFile(job, JobOfSize(200000));
  Subprocess print;
  ASSERT_TRUE(print.Start(JEXPRINT_PROGRAM, {"print", job, "--port", "SIM1", "--timeout", "120"}, ClientEnv(rig),
                          rig.dir().File("print.err")));
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "sending"; });
  // ...is seen from another, which does not open the printer...
  const ProgramResult busy = Jexprint(rig, {"status", "--port", "SIM1"});
  EXPECT_EQ(busy.code, kExitBusy) << busy.out;
  EXPECT_NE(busy.out.find("busy with the job 'part.gcode'"), std::string::npos) << busy.out;
  // ...and the capabilities come from what the printer last said.
  EXPECT_EQ(Jexprint(rig, {"capabilities", "--port", "SIM1"}).code, kExitOk);
  // The job goes through undisturbed.
  const std::string output = print.ReadAll(120000);
  EXPECT_EQ(print.Wait(10000), kExitOk) << output << jex::test::ReadTextFile(rig.dir().File("print.err"));
  EXPECT_NE(output.find("sending " + job + " through it"), std::string::npos) << output;
  EXPECT_NE(output.find("Upload ["), std::string::npos) << output;
  EXPECT_NE(output.find("Printer: Printing"), std::string::npos) << output;
  EXPECT_NE(output.find("The job is printed."), std::string::npos) << output;
  EXPECT_TRUE(rig.sim(0).lastUpload().ok()) << rig.sim(0).summaryJson();
  EXPECT_EQ(rig.sim(0).uploads().size(), 1u);

  // Cancelled from a third terminal while the printer has it.
  rig.sim(0).change([](jex::sim::Settings& s) { s.statesAfterUpload = std::vector<int>(100, 2); });
  Subprocess second;
  ASSERT_TRUE(second.Start(JEXPRINT_PROGRAM, {"print", job, "--port", "SIM1"}, ClientEnv(rig),
                           rig.dir().File("second.err")));
  rig.WaitForPrinter("SIM1", [](const json& p) { return JobStage(p) == "printing"; });
  const ProgramResult cancel = Jexprint(rig, {"cancel", "--port", "SIM1"});
  EXPECT_EQ(cancel.code, kExitOk) << cancel.out;
  EXPECT_NE(cancel.out.find("ended: Cancelled"), std::string::npos) << cancel.out;
  const std::string secondOutput = second.ReadAll(60000);
  EXPECT_EQ(second.Wait(10000), kExitCancelled) << secondOutput;
  EXPECT_GE(rig.sim(0).counters().cancels, 1u);
  // Nothing left to cancel is said, not failed.
  const ProgramResult nothing = Jexprint(rig, {"cancel", "--port", "SIM1"});
  EXPECT_EQ(nothing.code, kExitOk);
  EXPECT_NE(nothing.out.find("nothing to cancel"), std::string::npos) << nothing.out;
}

TEST(command_line_client, ctrl_c_in_the_printing_terminal_cancels_the_job_in_the_server) {
  ServerRig rig({SlowPrinter("SIM1")});
  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const std::string job = rig.dir().File("part.gcode");
  jex::test::WriteTextFile(job, JobOfSize(400000));
  Subprocess print;
  ASSERT_TRUE(print.Start(JEXPRINT_PROGRAM, {"print", job, "--port", "SIM1"}, ClientEnv(rig), ""));
  rig.WaitForPrinter("SIM1", [](const json& p) {
    return JobStage(p) == "sending" && JobSent(p) > 0;
  });
  kill(print.pid(), SIGINT);
  const std::string output = print.ReadAll(60000);
  EXPECT_EQ(print.Wait(10000), kExitCancelled) << output;
  EXPECT_NE(output.find("Interrupted: asking the print server to cancel the job"), std::string::npos) << output;
  const json job_state = rig.WaitForJobEnd("SIM1");
  EXPECT_EQ(job_state["outcome"], "cancelled");
  EXPECT_LT(job_state["sent"].get<uint64_t>(), job_state["total"].get<uint64_t>());
}

std::vector<json> JsonObjects(const std::string& text) {
  std::vector<json> objects;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '{') objects.push_back(json::parse(line));
  return objects;
}

// The one answer object of a --json command (the one before "exit").
json Answer(const ProgramResult& run) {
  const std::vector<json> objects = JsonObjects(run.out);
  EXPECT_EQ(objects.size(), 2u) << run.out;
  if (objects.size() < 2) return json::object();
  EXPECT_EQ(objects.back()["event"], "exit") << run.out;
  return objects[objects.size() - 2];
}

// Every member of the direct command's object is in the one through the
// server, with a value of the same kind.
void HasTheFieldsOf(const json& direct, const json& served, const std::string& what) {
  for (const auto& [name, value] : direct.items()) {
    ASSERT_TRUE(served.contains(name)) << what << ": no \"" << name << "\" in " << served.dump();
    if (!served[name].is_null()) {
      EXPECT_EQ(served[name].type(), value.type()) << what << ": " << name;
    }
  }
}

TEST(command_line_client, json_through_the_server_carries_the_fields_of_the_direct_commands) {
  ServerRig rig({RigPrinter{"plus", "SIM1", [](jex::sim::Settings& s) {
                              s.statesAfterUpload = std::vector<int>(400, 2);
                            }}});
  // Without a server first: the printer opened by each command itself.
  const json directStatus = Answer(Jexprint(rig, {"--json", "status", "--port", "SIM1"}));
  const json directCapabilities = Answer(Jexprint(rig, {"--json", "capabilities", "--port", "SIM1"}));
  const json directXml = Answer(Jexprint(rig, {"--json", "capabilities", "--xml", "--port", "SIM1"}));
  const json directCancel = Answer(Jexprint(rig, {"--json", "cancel", "--port", "SIM1"}));
  ASSERT_EQ(directStatus["event"], "status");
  ASSERT_EQ(directCancel["event"], "cancel");

  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  const json status = Answer(Jexprint(rig, {"--json", "status", "--port", "SIM1"}));
  HasTheFieldsOf(directStatus, status, "status");
  EXPECT_EQ(status["event"], "status");
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["server"], rig.url());
  const json capabilities = Answer(Jexprint(rig, {"--json", "capabilities", "--port", "SIM1"}));
  HasTheFieldsOf(directCapabilities, capabilities, "capabilities");
  EXPECT_EQ(capabilities["materials"], directCapabilities["materials"]);
  EXPECT_EQ(capabilities["outputAreaWidth"], directCapabilities["outputAreaWidth"]);
  const json xml = Answer(Jexprint(rig, {"--json", "capabilities", "--xml", "--port", "SIM1"}));
  HasTheFieldsOf(directXml, xml, "capabilities --xml");
  EXPECT_NE(xml["xml"].get<std::string>().find("<psk3dx:Material1>"), std::string::npos);

  // With a job the printer has: the status answer as the library gave it
  // and its fields; then the cancel, with what the printer made of it.
  const std::string job = rig.dir().File("part.gcode");
  jex::test::WriteTextFile(job, JobOfSize(20000));
  Subprocess print;
  ASSERT_TRUE(print.Start(JEXPRINT_PROGRAM, {"--json", "print", job, "--port", "SIM1"}, ClientEnv(rig),
                          rig.dir().File("print.err")));
  rig.WaitForPrinter("SIM1", [](const json& p) {
    return JobStage(p) == "printing" && p["job"]["printerStatus"] == "Printing";
  });
  const ProgramResult busy = Jexprint(rig, {"--json", "status", "--port", "SIM1"});
  EXPECT_EQ(busy.code, kExitBusy);
  const json busyStatus = Answer(busy);
  HasTheFieldsOf(directStatus, busyStatus, "status during a job");
  EXPECT_EQ(busyStatus["ready"], false);
  EXPECT_EQ(busyStatus["jobStatus"], "Printing");
  EXPECT_EQ(busyStatus["answer"], "Printing");
  EXPECT_EQ(busyStatus["answerFields"], json({{"Status", "Printing"}}));
  const ProgramResult cancelled = Jexprint(rig, {"--json", "cancel", "--port", "SIM1"});
  EXPECT_EQ(cancelled.code, kExitOk) << cancelled.out;
  const json cancel = Answer(cancelled);
  HasTheFieldsOf(directCancel, cancel, "cancel");
  EXPECT_EQ(cancel["printerTold"], true) << cancel.dump();
  EXPECT_EQ(cancel["answer"], "Done") << cancel.dump();
  EXPECT_EQ(cancel["job"]["outcome"], "cancelled") << cancel.dump();
  // The print's own status events carry the answer and its fields.
  const std::string printed = print.ReadAll(60000);
  EXPECT_EQ(print.Wait(10000), kExitCancelled) << printed;
  bool sawPrinting = false;
  for (const json& object : JsonObjects(printed)) {
    if (object["event"] == "status" && object["answer"] == "Printing")
      sawPrinting = object["answerFields"] == json({{"Status", "Printing"}}) && object.contains("elapsed");
  }
  EXPECT_TRUE(sawPrinting) << printed;
}

TEST(command_line_client, without_a_server_the_commands_work_directly_and_with_one_they_need_its_control_socket) {
  ServerRig rig({RigPrinter{"plain", "SIM1", {}}});
  // No server has run: the printer is opened by the command itself.
  const ProgramResult direct = Jexprint(rig, {"status", "--port", "SIM1"});
  EXPECT_EQ(direct.code, kExitOk) << direct.out;
  EXPECT_EQ(direct.out.find("print server"), std::string::npos) << direct.out;
  EXPECT_NE(direct.out.find("is ready"), std::string::npos) << direct.out;

  ASSERT_TRUE(rig.Start());
  rig.WaitUntilReady("SIM1");
  // The command line speaks to the server over its control socket and
  // reads no key: a key file it may not read no longer stands in its way.
  const ProgramResult noKey = Jexprint(rig, {"status", "--port", "SIM1"}, {{"JEX_API_KEY_FILE", rig.dir().File("none")}});
  EXPECT_EQ(noKey.code, kExitOk) << noKey.out;
  EXPECT_NE(noKey.out.find("served by the print server at " + rig.url()), std::string::npos) << noKey.out;
  // Where it finds no control socket it does not turn to the network
  // address with the key: it works directly, and finds the printer the
  // server holds busy.
  auto elsewhere = ClientEnv(rig);
  elsewhere["JEX_RUNTIME_DIR"] = rig.dir().File("elsewhere");
  Subprocess noSocket;
  ASSERT_TRUE(noSocket.Start(JEXPRINT_PROGRAM, {"status", "--port", "SIM1"}, elsewhere, rig.dir().File("nosocket.err")));
  noSocket.ReadAll(60000);
  EXPECT_EQ(noSocket.Wait(60000), kExitBusy);
  const std::string said = jex::test::ReadTextFile(rig.dir().File("nosocket.err"));
  EXPECT_NE(said.find("the printer is busy"), std::string::npos) << said;
  EXPECT_EQ(said.find("print server"), std::string::npos) << said;
  // A printer the server does not serve is opened directly, and the server's
  // printer stays its own.
  const ProgramResult other = Jexprint(rig, {"status", "--port", "NOSUCH"});
  EXPECT_EQ(other.code, kExitNoPrinter) << other.out;
  EXPECT_EQ(rig.Stop(), 0);
  // Once the server is gone, the commands work directly again.
  EXPECT_EQ(Jexprint(rig, {"status", "--port", "SIM1"}).code, kExitOk);
}

}  // namespace
}  // namespace jexprint::test
#endif  // _WIN32
