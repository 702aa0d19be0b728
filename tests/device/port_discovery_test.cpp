// Linux only: the device tree is the directory tree of JEX_DEVICE_TREE (the
// registry look-ups under Wine are tested in tests/windows).
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/port_discovery.h"
#include "device/supported_devices.h"
#include "device_test_support.h"
#include "state/print_context.h"
#include "support/device_tree_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace {

using namespace jex;
using jex::test::LogCapture;
using jex::test::PrinterRegistration;
using jex::test::RegisterPrinter;
using jex::test::TempDir;
using jex::test::U16;
using jex::test::U8;
using jex::test::WriteTextFile;

// The empty comport leaves the port found in the registry in place, while the speed replaces the
// default.
constexpr const char* kPlainConfig = "<?xml version=\"1.0\"?><c><comport></comport><baudrate>250000</baudrate></c>";

// Ids such as VID_AAAA&PID_0001 hold an ampersand, which XML text must spell as an entity. Other
// special characters are passed through, so they must not occur in an id.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

class PortDiscoveryTest : public ::testing::Test {
 protected:
  // The catalogue outlives a test and is emptied on both sides of it. The port name set here is
  // the one that Printer() registers, so a printer matches unless a test changes either of them.
  void SetUp() override {
    ClearSupportedDevicesForTesting();
    ASSERT_TRUE(log.opened());
    context.portName.assign(u"USB001");
  }
  void TearDown() override { ClearSupportedDevicesForTesting(); }

  // A catalogue of (VIDPID, HardwareID) entries in this order.
  void LoadCatalogue(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Entries are added in the order given, which the search order tests depend on. Nothing loaded
    // earlier is cleared here, so a test that loads once per case clears the catalogue at the end
    // of each. The hardware id is not escaped and must not contain an ampersand.
    std::string xml = "<?xml version=\"1.0\"?><SupportDevices>";
    for (const auto& [vidpid, hardwareId] : entries) {
      xml += "<Device><VIDPID>" + Escaped(vidpid) + "</VIDPID><HardwareID>" + hardwareId + "</HardwareID></Device>";
    }
    xml += "</SupportDevices>";
    WriteTextFile(files.File("SupportDevices.xml"), xml);
    LoadSupportedDevices(files.File("SupportDevices.xml").c_str());
  }

  // One instance whose 3DPrinter device carries the host's port name.
  static PrinterRegistration Printer(const std::string& vidpid, const std::string& instance, const std::string& com,
                                     const std::string& config = "MS3DPrint\\printer.xml") {
    PrinterRegistration r;
    r.vidpid = vidpid;
    // Takes the four characters behind "VID_": VID_AAAA&PID_0001 gives 3DPrinter\M_AAAA, the
    // hardware id the catalogues below list for it.
    r.hardwareId = "3DPrinter\\M_" + vidpid.substr(4, 4);
    r.instance = instance;
    r.parentIdPrefix = "6&" + instance + "&0";
    r.printerPortName = "USB001";
    r.comPortName = com;
    r.configurationXml = config;
    return r;
  }

  std::string SystemFile(const std::string& relative) const { return sys.path() + "/" + relative; }
  std::string PortPath() const { return U8(context.portPath.view()); }
  std::string ConfigPath() const { return U8(context.configPath.view()); }

  // The directories come before the environment settings that point at them, since members are
  // built in the order of declaration.
  TempDir tree;
  TempDir sys;
  TempDir files;
  jex::test::ScopedEnv treeEnv{"JEX_DEVICE_TREE", tree.path()};
  jex::test::ScopedEnv sysEnv{"JEX_SYSTEM_DIR", sys.path()};
  LogCapture log;
  PrintContext context;
};

TEST_F(PortDiscoveryTest, finds_a_model_of_the_shipped_catalogue_and_reads_its_configuration) {
  LoadSupportedDevices((std::string(JEX_SOURCE_DIR) + "/data/MS3DPrint/SupportDevices.xml").c_str());
  // The second entry is dereferenced next, so a shorter catalogue must end the test here. Using
  // the second one also makes the search go past an entry that has no printer registered.
  ASSERT_GE(SupportedDevices().size(), 2u);
  const SupportedDevice& second = *SupportedDevices()[1];
  PrinterRegistration r;
  r.vidpid = U8(*second.VIDPID);
  r.hardwareId = U8(*second.HardwareID);
  r.printerPortName = "USB001";
  r.comPortName = "ttyACM0";
  r.configurationXml = "MS3DPrint\\printer.xml";
  RegisterPrinter(tree.path(), r);
  WriteTextFile(SystemFile("MS3DPrint/printer.xml"), kPlainConfig);

  // A speed left over from earlier use; the configuration must replace it with 250000.
  context.baudRate = 9600;
  ASSERT_TRUE(GetCOMPort(&context));
  EXPECT_EQ(context.device, &second);
  EXPECT_EQ(PortPath(), "/dev/ttyACM0");
  EXPECT_EQ(ConfigPath(), SystemFile("MS3DPrint/printer.xml"));
  EXPECT_EQ(context.baudRate, 250000u);

  const std::string text = log.Text();
  // The instance name in this message is the default of PrinterRegistration, as the test sets
  // none.
  EXPECT_NE(text.find("GetComPortFromRegistry() matched device: SYSTEM\\CurrentControlSet\\Enum\\USB\\" + r.vidpid +
                      "\\5&1a2b3c&0&1\\Device Parameters\n"),
            std::string::npos)
      << text;
  // The message carries the port name as registered, ttyACM0, while portPath holds it with /dev/
  // in front.
  EXPECT_NE(text.find("GetComPortFromRegistry() matched completely PDC: '" + ConfigPath() + "', COM Port:'ttyACM0'\n"),
            std::string::npos)
      << text;
}

TEST_F(PortDiscoveryTest, the_entry_listed_first_in_the_catalogue_wins) {
  // The catalogue lists BBBB before AAAA, against both the alphabet and the order of registration,
  // so a match on ttyACM2 can come from the catalogue order alone.
  LoadCatalogue({{"VID_BBBB&PID_0002", "3DPrinter\\M_BBBB"}, {"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  RegisterPrinter(tree.path(), Printer("VID_AAAA&PID_0001", "A1", "ttyACM1"));
  RegisterPrinter(tree.path(), Printer("VID_BBBB&PID_0002", "B1", "ttyACM2"));
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(context.device, SupportedDevices()[0]);
  EXPECT_EQ(PortPath(), "/dev/ttyACM2");
}

TEST_F(PortDiscoveryTest, a_later_entry_is_examined_when_the_earlier_one_fails) {
  LoadCatalogue({{"VID_BBBB&PID_0002", "3DPrinter\\M_BBBB"}, {"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  RegisterPrinter(tree.path(), Printer("VID_AAAA&PID_0001", "A1", "ttyACM1"));
  RegisterPrinter(tree.path(), Printer("VID_BBBB&PID_0002", "B1", ""));  // no COM port name
  // The first entry has a printer and a configuration but no port name. It fails by itself and
  // does not end the search: the answer is 0, with the second entry's device and port.
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(context.device, SupportedDevices()[1]);
  EXPECT_EQ(PortPath(), "/dev/ttyACM1");
}

TEST_F(PortDiscoveryTest, the_host_port_name_matches_without_regard_to_case) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  PrinterRegistration r = Printer("VID_AAAA&PID_0001", "A1", "pts/3");
  r.printerPortName = "usb001";
  RegisterPrinter(tree.path(), r);
  // The registered name is lower case and the host's is mixed, so neither side may be assumed to
  // have a fixed case. The different name below then shows that the comparison still tells ports
  // apart, with the answer 13.
  context.portName.assign(u"UsB001");
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(PortPath(), "/dev/pts/3");
  context.portName.assign(u"USB002");
  EXPECT_EQ(GetComPortFromRegistry(&context), 13u);
}

TEST_F(PortDiscoveryTest, configuration_comes_from_the_usb_instance_when_the_printer_key_has_none) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  PrinterRegistration r = Printer("VID_AAAA&PID_0001", "A1", "/dev/pts/7", "configs/usb.xml");
  // Puts the configuration value on the USB instance instead of the printer key. It is a relative
  // name and is joined to the system directory.
  r.configOnUsbInstance = true;
  RegisterPrinter(tree.path(), r);
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(ConfigPath(), SystemFile("configs/usb.xml"));
  EXPECT_EQ(PortPath(), "/dev/pts/7");  // an absolute name is already the path
}

TEST_F(PortDiscoveryTest, the_printer_key_configuration_comes_before_the_instance_one) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  PrinterRegistration r = Printer("VID_AAAA&PID_0001", "A1", "ttyACM0", "printer.xml");
  RegisterPrinter(tree.path(), r);
  // Both places now have a value, and they differ, so the resulting path tells which one was read
  // first.
  jex::test::WriteTreeValue(tree.path(), "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_AAAA&PID_0001\\A1\\Device Parameters",
                            "ConfigurationXML", "usb.xml");
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(ConfigPath(), SystemFile("printer.xml"));
}

TEST_F(PortDiscoveryTest, without_any_configuration_the_entry_is_given_up) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}, {"VID_CCCC&PID_0003", "3DPrinter\\M_CCCC"}});
  RegisterPrinter(tree.path(), Printer("VID_AAAA&PID_0001", "A1", "ttyACM1", ""));
  // A later instance of the same model is not examined any more ...
  RegisterPrinter(tree.path(), Printer("VID_AAAA&PID_0001", "A2", "ttyACM2"));
  // ... but the next catalogue entry is.
  RegisterPrinter(tree.path(), Printer("VID_CCCC&PID_0003", "C1", "ttyACM3"));
  // Three printers match the port name, and the first lacks a configuration. Port ttyACM2 would
  // mean that the second instance was tried; ttyACM3 means the search went on with the next
  // catalogue entry.
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(context.device, SupportedDevices()[1]);
  EXPECT_EQ(PortPath(), "/dev/ttyACM3");
  EXPECT_NE(log.Text().find("GetComPortFromRegistry() Device entry missing ConfigurationXML parameter"),
            std::string::npos);
}

// The first of two instances is broken in one way; the second is complete.
// Some faults only skip the first instance, others end the model's listing.
TEST_F(PortDiscoveryTest, each_missing_value_skips_the_instance_or_ends_the_listing) {
  const std::string vidpid = "VID_AAAA&PID_0001";
  const std::string usb = "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + vidpid + "\\A1";
  // Each case changes one value of the first instance. secondExamined tells whether the complete
  // second instance is still reached, on ttyACM2, or whether the model is given up with the answer
  // 13.
  struct Case {
    const char* what;
    std::function<void(PrinterRegistration&)> change;
    bool secondExamined;
  } cases[] = {
      {"no ParentIdPrefix", [](PrinterRegistration& r) { r.parentIdPrefix.clear(); }, false},
      {"no 3DPrinter key", [](PrinterRegistration& r) { r.hardwareId = "3DPrinter\\Other"; }, true},
      {"no 3DPrinter PortName", [](PrinterRegistration& r) { r.printerPortName.clear(); }, false},
      {"another PortName", [](PrinterRegistration& r) { r.printerPortName = "USB009"; }, true},
      {"no COM port name", [](PrinterRegistration& r) { r.comPortName.clear(); }, true},
  };
  for (const Case& c : cases) {
    // Every case gets its own tree, since a value that is left out of a registration must not be
    // found from the case before.
    TempDir fresh;
    jex::test::ScopedEnv root{"JEX_DEVICE_TREE", fresh.path()};
    LoadCatalogue({{vidpid, "3DPrinter\\M_AAAA"}});
    PrinterRegistration first = Printer(vidpid, "A1", "ttyACM1");
    c.change(first);
    RegisterPrinter(fresh.path(), first);
    RegisterPrinter(fresh.path(), Printer(vidpid, "A2", "ttyACM2"));
    // The context is shared by the cases, so the results of the previous one are wiped; otherwise
    // an old device could pass for a new match.
    context.portPath.assign(u"");
    context.device = nullptr;
    if (c.secondExamined) {
      EXPECT_EQ(GetComPortFromRegistry(&context), 0u) << c.what;
      EXPECT_EQ(PortPath(), "/dev/ttyACM2") << c.what;
      EXPECT_EQ(context.device, SupportedDevices()[0]) << c.what;
    } else {
      // The second instance is complete, so a failure here shows that the listing ended at the
      // first.
      EXPECT_EQ(GetComPortFromRegistry(&context), 13u) << c.what;
      EXPECT_EQ(context.device, nullptr) << c.what;
    }
    ClearSupportedDevicesForTesting();
  }
}

TEST_F(PortDiscoveryTest, values_larger_than_their_buffers_count_as_missing) {
  const std::string vidpid = "VID_AAAA&PID_0001";
  // The pairs lie on either side of a limit. Characters take two bytes, so 260 bytes are 130
  // characters with the terminator and 64 bytes are 32; a value one character longer is treated as
  // if it were not there.
  struct Case {
    const char* what;
    std::function<void(PrinterRegistration&)> change;
    bool matches;
  } cases[] = {
      // 260 bytes hold 129 characters and the terminator.
      {"ParentIdPrefix of 129", [](PrinterRegistration& r) { r.parentIdPrefix = std::string(129, 'p'); }, true},
      {"ParentIdPrefix of 130", [](PrinterRegistration& r) { r.parentIdPrefix = std::string(130, 'p'); }, false},
      {"instance name of 99", [](PrinterRegistration& r) { r.instance = std::string(99, 'i'); }, true},
      {"instance name of 100", [](PrinterRegistration& r) { r.instance = std::string(100, 'i'); }, false},
      // 64 bytes hold 31 characters.
      {"COM port name of 31", [](PrinterRegistration& r) { r.comPortName = std::string(31, 'c'); }, true},
      {"COM port name of 32", [](PrinterRegistration& r) { r.comPortName = std::string(32, 'c'); }, false},
      {"3DPrinter PortName of 130",
       [](PrinterRegistration& r) { r.printerPortName = std::string(130, 'u'); }, false},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    jex::test::ScopedEnv root{"JEX_DEVICE_TREE", fresh.path()};
    LoadCatalogue({{vidpid, "3DPrinter\\M_AAAA"}});
    PrinterRegistration r = Printer(vidpid, "A1", "ttyACM1");
    c.change(r);
    // The host's port name has to be the same long text. Otherwise the case would fail because the
    // names differ, and say nothing about the length.
    if (r.printerPortName.size() > 100) context.portName.assign(U16(r.printerPortName));
    RegisterPrinter(fresh.path(), r);
    EXPECT_EQ(GetComPortFromRegistry(&context) == 0, c.matches) << c.what;
    context.portName.assign(u"USB001");
    ClearSupportedDevicesForTesting();
  }
}

TEST_F(PortDiscoveryTest, a_too_long_printer_configuration_gives_way_to_the_instance_one) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  // 130 characters and a terminator need 262 bytes, more than the 260 available, so the printer
  // key's value counts as missing and the USB instance's value is used.
  PrinterRegistration r = Printer("VID_AAAA&PID_0001", "A1", "ttyACM0", std::string(130, 'x'));
  RegisterPrinter(tree.path(), r);
  jex::test::WriteTreeValue(tree.path(), "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_AAAA&PID_0001\\A1\\Device Parameters",
                            "ConfigurationXML", "usb.xml");
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(ConfigPath(), SystemFile("usb.xml"));
}

TEST_F(PortDiscoveryTest, the_instance_configuration_may_fill_520_bytes_but_must_fit_when_joined) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  // 520 bytes hold 259 characters and the terminator. Both lengths end with 13, but for different
  // reasons, and the log message tells them apart.
  for (size_t length : {259u, 260u}) {
    TempDir fresh;
    jex::test::ScopedEnv root{"JEX_DEVICE_TREE", fresh.path()};
    PrinterRegistration r = Printer("VID_AAAA&PID_0001", "A1", "ttyACM0", std::string(length, 'x'));
    r.configOnUsbInstance = true;
    RegisterPrinter(fresh.path(), r);
    // A log of its own for each length keeps the messages apart. It resets the logging that the
    // fixture opened, so the fixture's log must not be read later in this test.
    LogCapture fresher;
    EXPECT_EQ(GetComPortFromRegistry(&context), 13u) << length;
    // 259 characters are read, but the system directory in front makes the
    // path too long; 260 do not fit the value buffer at all.
    const bool missing = fresher.Text().find("missing ConfigurationXML") != std::string::npos;
    EXPECT_EQ(missing, length == 260u) << length;
  }
}

TEST_F(PortDiscoveryTest, key_paths_that_do_not_fit_end_the_listing) {
  const std::string vidpid = "VID_AAAA&PID_0001";
  // The hardware id alone has 210 characters; with the parent prefix of 60 set below the key path
  // has at least 270, past the limit of 259. The first entry is given up for that, and the second
  // is still found.
  const std::string longHardwareId = "3DPrinter\\" + std::string(200, 'h');
  LoadCatalogue({{vidpid, longHardwareId}, {"VID_CCCC&PID_0003", "3DPrinter\\M_CCCC"}});
  PrinterRegistration r = Printer(vidpid, "A1", "ttyACM1");
  r.hardwareId = longHardwareId;
  r.parentIdPrefix = std::string(60, 'p');  // 3DPrinter key path over 259 characters
  RegisterPrinter(tree.path(), r);
  RegisterPrinter(tree.path(), Printer("VID_CCCC&PID_0003", "C1", "ttyACM3"));
  ASSERT_EQ(GetComPortFromRegistry(&context), 0u);
  EXPECT_EQ(context.device, SupportedDevices()[1]);
  EXPECT_EQ(PortPath(), "/dev/ttyACM3");
}

TEST_F(PortDiscoveryTest, a_system_directory_that_leaves_no_room_fails_the_entry) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  RegisterPrinter(tree.path(), Printer("VID_AAAA&PID_0001", "A1", "ttyACM1", "printer.xml"));
  // The directory has 251 characters, and a separator and the 11 of printer.xml make 263, so the
  // joined path does not fit although each part does.
  jex::test::ScopedEnv longSystem{"JEX_SYSTEM_DIR", "/" + std::string(250, 's')};
  EXPECT_EQ(GetComPortFromRegistry(&context), 13u);
  // The port and the configuration value were both found, yet the entry counts as failed as a
  // whole, so no device may be set.
  EXPECT_EQ(context.device, nullptr);
  EXPECT_EQ(log.Text().find("matched completely"), std::string::npos);
}

TEST_F(PortDiscoveryTest, no_catalogue_or_no_match_answers_invalid_data_and_empties_the_configuration) {
  // An old path must not survive a failed search, or a later read would take its values from the
  // wrong configuration.
  context.configPath.assign(u"stale.xml");
  EXPECT_EQ(GetComPortFromRegistry(&context), 13u);
  EXPECT_TRUE(context.configPath.empty());
  EXPECT_FALSE(GetCOMPort(&context));

  // First there was no catalogue at all; now there is one whose model is not registered. Both give
  // the same answer, 13.
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  EXPECT_EQ(GetComPortFromRegistry(&context), 13u);  // the model is not in the tree
  EXPECT_EQ(context.device, nullptr);
}

TEST_F(PortDiscoveryTest, communication_values_of_the_configuration) {
  // The fault lies well behind the values, past what a reader takes in at once.
  std::string kErrorLater = "<c><baudrate>19200</baudrate>";
  for (int i = 0; i < 3000; ++i) kErrorLater += "<a>1</a>";
  kErrorLater += "<broken></c>";
  // An empty comport leaves the port alone, but an empty baudrate sets 0, as does one without
  // digits. A number is read past leading blanks and up to the first other character. Names match
  // in any case and at any depth, the last one wins, and a name with a prefix does not match.
  struct Case {
    const char* what;
    const char* xml;
    int32_t result;
    const char* portPath;
    uint32_t baudRate;
  } cases[] = {
      {"both", "<c><comport>pts/9</comport><baudrate>9600</baudrate></c>", 1, "/dev/pts/9", 9600},
      {"last wins", "<c><comport>a</comport><baudrate>1</baudrate><x><comport>b</comport></x><baudrate>2</baudrate></c>",
       1, "/dev/b", 2},
      {"any case", "<c><COMPORT>ttyUSB1</COMPORT><BaudRate>57600</BaudRate></c>", 1, "/dev/ttyUSB1", 57600},
      {"empty comport", "<c><comport></comport></c>", 1, "/dev/registry", 115200},
      {"empty element", "<c><comport/> <baudrate/> </c>", 1, "/dev/registry", 0},
      {"no digits", "<c><baudrate>fast</baudrate></c>", 1, "/dev/registry", 0},
      {"leading number", "<c><baudrate> 38400 baud</baudrate></c>", 1, "/dev/registry", 38400},
      {"neither", "<c><model>x</model></c>", 1, "/dev/registry", 115200},
      {"qualified name", "<c xmlns:n=\"urn:x\"><n:comport>q</n:comport></c>", 1, "/dev/registry", 115200},
      {"error later", kErrorLater.c_str(), 1, "/dev/registry", 19200},
      {"not XML", "plain text", 0, "/dev/registry", 115200},
  };
  for (const Case& c : cases) {
    WriteTextFile(files.File("config.xml"), c.xml);
    context.configPath.assign(U16(files.File("config.xml")));
    context.portPath.assign(u"/dev/registry");
    // The values start the same for each case, so an unchanged 115200 or /dev/registry means the
    // configuration did not set it.
    context.baudRate = 115200;
    EXPECT_EQ(ReadCommunicationValuesFromConfig(&context), c.result) << c.what;
    EXPECT_EQ(PortPath(), c.portPath) << c.what;
    EXPECT_EQ(context.baudRate, c.baudRate) << c.what;
  }
}

TEST_F(PortDiscoveryTest, a_configuration_that_cannot_be_read_answers_0) {
  // A missing file and an empty path both answer 0, but the function logs a message of its own for
  // the empty path alone. The missing file has to be checked first, while the log has no such
  // message yet.
  context.configPath.assign(U16(files.File("missing.xml")));
  EXPECT_EQ(ReadCommunicationValuesFromConfig(&context), 0);
  EXPECT_EQ(log.Text().find("ReadCommunicationValuesFromConfig()"), std::string::npos);
  context.configPath.assign(u"");
  EXPECT_EQ(ReadCommunicationValuesFromConfig(&context), 0);
  EXPECT_NE(log.Text().find("ReadCommunicationValuesFromConfig() Invalid configuration\n"), std::string::npos);
}

TEST_F(PortDiscoveryTest, get_com_port_starts_from_the_default_speed_and_needs_the_configuration) {
  LoadCatalogue({{"VID_AAAA&PID_0001", "3DPrinter\\M_AAAA"}});
  RegisterPrinter(tree.path(), Printer("VID_AAAA&PID_0001", "A1", "ttyACM1", "MS3DPrint\\p.xml"));
  // The configuration file does not exist yet.
  EXPECT_FALSE(GetCOMPort(&context));
  // The backslash in the registered name becomes a directory separator here. The file names a port
  // and no speed, so the port replaces ttyACM1 and the speed is left to the default.
  WriteTextFile(SystemFile("MS3DPrint/p.xml"), "<c><comport>ttyS4</comport></c>");
  // The old 9600 must not remain: GetCOMPort sets 115200 before it reads the file, which here does
  // not change it.
  context.baudRate = 9600;
  ASSERT_TRUE(GetCOMPort(&context));
  EXPECT_EQ(context.baudRate, 115200u);
  EXPECT_EQ(PortPath(), "/dev/ttyS4");
}

}  // namespace
#endif  // !defined(_WIN32)
