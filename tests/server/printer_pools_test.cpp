// The pools the server makes of its printers: `--pool NAME=PORT,PORT...` as
// given (port names matched as the library matches them), or one per model
// of two or more printers; and what it refuses.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "printer_pools.h"

namespace jexprint::server {
namespace {

// Calls the pool functions directly on made-up printers, with no server or device running. Option
// text goes through ParsePoolOption to a pool's name and ports, and MakePools matches such specs
// against the list of served printers. Both report a refusal through the error string passed in,
// so the tests check its wording as well as the missing result. The helper gives a printer's id
// and port name the same text, which lets the expected printerIds be read as ports.
ServedPrinter Printer(const std::string& port, const std::string& model) {
  ServedPrinter printer;
  printer.id = port;
  printer.portName = port;
  printer.model = model;
  return printer;
}

TEST(printer_pools, the_option_names_a_pool_and_its_ports) {
  struct Case {
    const char* text;
    const char* name;  // null: refused
    std::vector<std::string> ports;
    // Part of the expected message; accepted rows leave it empty and it is not read for them.
    const char* error;
  };
  // Spaces around the name and ports are dropped, and so is an empty entry: the second row's last
  // comma adds no third port, and "farm=,," is left with none. A space inside the name is refused,
  // and so is "..", though single dots pass in "a.b_c-1".
  const Case cases[] = {
      {"farm=ttyACM0,ttyACM1", "farm", {"ttyACM0", "ttyACM1"}, ""},
      {" farm = ttyACM0 , ttyACM1 ,", "farm", {"ttyACM0", "ttyACM1"}, ""},
      {"a.b_c-1=SIM1", "a.b_c-1", {"SIM1"}, ""},
      {"farm", nullptr, {}, "NAME=PORT,PORT"},
      {"=SIM1", nullptr, {}, "must be letters"},
      {"../x=SIM1", nullptr, {}, "must be letters"},
      {"my farm=SIM1", nullptr, {}, "must be letters"},
      {"..=SIM1", nullptr, {}, "must be letters"},
      {"farm=", nullptr, {}, "names no printer's port"},
      {"farm=,,", nullptr, {}, "names no printer's port"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto spec = ParsePoolOption(c.text, error);
    if (!c.name) {
      EXPECT_FALSE(spec) << c.text;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
      continue;
    }
    // ASSERT, because spec is dereferenced next.
    ASSERT_TRUE(spec) << c.text << ": " << error;
    EXPECT_EQ(spec->name, c.name);
    EXPECT_EQ(spec->ports, c.ports) << c.text;
  }
}

TEST(printer_pools, named_pools_take_the_served_printers_and_refuse_what_is_not_there) {
  const std::vector<ServedPrinter> printers = {Printer("ttyACM0", "Tamber M1"), Printer("ttyACM1", "Tamber M1"),
                                               Printer("ttyACM2", "Tamber M2 Duo")};
  std::string error;
  // "TTYACM1" finds ttyACM1 whatever its case, and the pool lists the printer's own id. Both pools
  // hold ttyACM0 and ttyACM1: a printer may belong to more than one.
  auto pools = MakePools({{"farm", {"TTYACM1", "ttyACM0"}}, {"all", {"ttyACM0", "ttyACM1", "ttyACM2"}}}, printers,
                         error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[0].printerIds, (std::vector<std::string>{"ttyACM1", "ttyACM0"})) << "in the order given";
  EXPECT_EQ(pools[0].owner, "@farm");
  EXPECT_EQ(pools[0].model, "Tamber M1");
  EXPECT_FALSE(pools[0].automatic);
  EXPECT_EQ(pools[1].model, "") << "printers of two models";
  struct Case {
    std::vector<PoolSpec> specs;
    const char* error;
  };
  // Duplicates are found regardless of case, for ports and pool names alike; the message quotes
  // the port as typed.
  const Case refused[] = {
      {{{"farm", {"ttyACM9"}}}, "names the port ttyACM9, and no printer on that port is served"},
      {{{"farm", {"ttyACM0", "ttyacm0"}}}, "names the port ttyacm0 twice"},
      {{{"farm", {"ttyACM0"}}, {"FARM", {"ttyACM1"}}}, "is named twice"},
  };
  for (const Case& c : refused) {
    EXPECT_TRUE(MakePools(c.specs, printers, error).empty());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(printer_pools, without_named_pools_each_model_of_two_or_more_printers_forms_one) {
  // "d" and "e" share an empty model, which must not count as a common one, and "b" is alone in
  // its model, so only "a" and "c" are pooled.
  const std::vector<ServedPrinter> printers = {Printer("a", "Tamber M1"), Printer("b", "Tamber M2 Duo"),
                                               Printer("c", "Tamber M1"), Printer("d", ""), Printer("e", "")};
  std::string error;
  const auto pools = MakePools({}, printers, error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].name, "tamber-m1");
  EXPECT_EQ(pools[0].printerIds, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(pools[0].automatic);
  // Letters become lower case and each run of other characters one hyphen, with none left at the
  // ends: " (" and ") " each give a single "-". A model with nothing usable falls back to
  // "printers".
  EXPECT_EQ(PoolNameForModel("Jet One (Pro) II"), "jet-one-pro-ii");
  EXPECT_EQ(PoolNameForModel("---"), "printers");
}

}  // namespace
}  // namespace jexprint::server
#endif  // _WIN32
