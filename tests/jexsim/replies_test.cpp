// The simulator's answers to the commands outside an upload, through its
// terminal as a host would see them.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include "pty_host.h"
#include "support/sim_fixture.h"

namespace jex::test {
namespace {

using jex::sim::Event;

TEST(jexsim_test, answers_status_cancel_cartridge_and_temperature_queries) {
  SimPrinter printer(SimModel("duo"));
  printer.change([](jex::sim::Settings& s) {
    s.cartridges[0] = {'A', '1', 'B'};
    s.cartridges[1] = {'-', '0', 'K'};
    s.nozzle = "200";
    s.bed = "60";
  });
  PtyHost host(printer.devicePath());
  ASSERT_TRUE(host.isOpen());
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=w", 2), "w:1,XXA1B\nw:2,XX-0K\n");
  EXPECT_EQ(host.exchange("JEXv3/query=O"), "{\"nozzle\":\"200\",\"bed\":\"60\"}\n");
  EXPECT_EQ(host.exchange("JEXv3/config=print:[cancel]"), "ok\n");

  const auto commands = printer.commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].kind, Event::StatusQuery);
  EXPECT_EQ(commands[1].kind, Event::CartridgeQuery);
  EXPECT_EQ(commands[2].kind, Event::TemperatureQuery);
  EXPECT_EQ(commands[3].kind, Event::CancelCommand);
  EXPECT_EQ(commands[3].text, "JEXv3/config=print:[cancel]");
}

TEST(jexsim_test, one_extruder_answers_one_cartridge_line) {
  SimPrinter printer(SimModel("plain"));
  PtyHost host(printer.devicePath());
  EXPECT_EQ(host.exchange("JEXv3/query=w"), "w:1,XXP1G\n");
  EXPECT_EQ(host.readQuiet(), "");
}

TEST(jexsim_test, status_state_is_settable_and_a_cancel_runs_its_sequence) {
  SimPrinter printer;
  printer.change([](jex::sim::Settings& s) {
    s.statusFields = "0,1";
    s.statesAfterCancel = {9602, 10};
  });
  PtyHost host(printer.devicePath());
  printer.setState(9700);
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:9700,0,1\n");
  EXPECT_EQ(host.exchange("JEXv3/config=print:[cancel]"), "ok\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:9602,0,1\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0,1\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0,1\n");  // the last state stays
}

TEST(jexsim_test, a_refused_cancel_answers_e0_and_keeps_the_state) {
  SimPrinter printer;
  printer.change([](jex::sim::Settings& s) { s.cancelReply = "E0"; });
  printer.setState(2);
  PtyHost host(printer.devicePath());
  EXPECT_EQ(host.exchange("JEXv3/config=print:[cancel]"), "E0\n");
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:2,0\n");
}

TEST(jexsim_test, line_end_is_settable) {
  SimPrinter printer;
  printer.change([](jex::sim::Settings& s) { s.lineEnd = "\r\n"; });
  PtyHost host(printer.devicePath());
  EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\r\n");
}

// Commands carry no terminator: they are told apart by their forms, also when
// several arrive in one write or one command arrives in pieces.
TEST(jexsim_test, frames_commands_without_terminators) {
  SimPrinter printer;
  PtyHost host(printer.devicePath());
  ASSERT_TRUE(host.write("JEXv3/query=jJEXv3/query=wJEXv3/query=O"));
  EXPECT_EQ(host.readLines(3), "j:10,0\nw:1,XXP1G\n{\"nozzle\":\"210\",\"bed\":\"90\"}\n");

  ASSERT_TRUE(host.write("JEXv3/qu"));
  EXPECT_EQ(host.readQuiet(std::chrono::milliseconds(100)), "");
  EXPECT_EQ(host.exchange("ery=j"), "j:10,0\n");

  // Bytes that are no command are passed over; the command after them counts.
  EXPECT_EQ(host.exchange("xyz\r\nJEXv3/query=j"), "j:10,0\n");
  EXPECT_EQ(printer.counters().strayBytes, 5u);

  // An unknown command is recorded and not answered.
  ASSERT_TRUE(host.write("JEXv3/query=Z"));
  EXPECT_TRUE(printer.waitFor([](const jex::sim::Counters& c) { return c.unknownCommands == 1; }));
  EXPECT_EQ(host.readQuiet(), "");
  const auto commands = printer.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().kind, Event::UnknownCommand);
  EXPECT_EQ(commands.back().text, "JEXv3/query=Z");
  EXPECT_EQ(printer.counters().statusQueries, 3u);
}

// Between exchanges no host holds the terminal open; the simulator waits for the
// next one and answers it.
TEST(jexsim_test, serves_one_host_after_another) {
  SimPrinter printer;
  for (int round = 0; round < 3; ++round) {
    PtyHost host(printer.devicePath());
    ASSERT_TRUE(host.isOpen());
    EXPECT_EQ(host.exchange("JEXv3/query=j"), "j:10,0\n") << "round " << round;
    host.close();
    EXPECT_TRUE(printer.waitFor([round](const jex::sim::Counters& c) { return c.hostCloses >= unsigned(round + 1); }));
  }
  EXPECT_EQ(printer.counters().statusQueries, 3u);
  EXPECT_TRUE(printer.simulator().running());
}

}  // namespace
}  // namespace jex::test
#endif
