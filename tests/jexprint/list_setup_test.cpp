// `list` and `setup` on fixture trees: what is shown, what is written, and
// that setup writes nothing outside the device tree.
// Linux only: setup and the printer listing work on the directory device tree.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue_file.h"
#include "device_tree_dir.h"
#include "fixtures.h"
#include "hresult_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jexprint::test {
namespace {

// These tests run jexprint's list and setup commands on a throwaway folder tree and compare the
// output, the exit codes and the files left behind. Each test that needs printers builds its own
// Fixture, whose constructor lays out a host folder, an empty device tree and a sysfs, and whose
// Command puts those paths in front of the tested command. Setup runs are judged by listing files
// before and after, or by reading the tree back through the library-style lookups. The last test
// skips the command line and calls RegisterPrinter and SafeInstanceName directly. Members are
// initialised in declaration order, so dir has to stay first: the paths below it are made from it.
struct Fixture {
  jex::test::TempDir dir;
  std::string host = dir.File("host");
  std::string tree = dir.File("etc/devicetree");
  // The tree must lie directly below this folder: registered configuration paths are relative to
  // it, so etc/devicetree/MS3DPrint/x.xml is stored as devicetree/MS3DPrint/x.xml.
  std::string system = dir.File("etc");
  std::string sys = dir.File("sys");
  Fixture() {
    jex::test::WriteTextFile(host + "/MS3DPrint/SupportDevices.xml", kFixtureCatalogue);
    jex::test::WriteTextFile(host + "/configs/plain.xml", "<cfg>plain <psk3dx:log>/tmp/x.log</psk3dx:log></cfg>\n");
    jex::test::WriteTextFile(host + "/configs/duo.xml", "<cfg>duo</cfg>\n");
    fs::create_directories(tree);
    AddUsbSerial(sys, "ttyACM0", "1-1", "6b2e", "0a11", "M1SN0042");
    AddUsbSerial(sys, "ttyACM1", "1-2", "6B2E", "0A14", "");  // upper-case ids, no serial number
    AddUsbSerial(sys, "ttyUSB0", "1-3", "0403", "6001", "FT1");  // not a catalogue model
    AddVirtualTty(sys, "tty1");
  }
  // The global options come before the command word in tail. The vector holds bare pointers into
  // the fixture's strings and the caller's arguments, which stay alive until RunJexprint returns.
  CommandResult Command(std::initializer_list<const char*> tail) {
    std::vector<const char*> args = {"--host-dir", host.c_str(), "--device-tree", tree.c_str(), "--system-dir",
                                     system.c_str()};
    args.insert(args.end(), tail.begin(), tail.end());
    return RunJexprint(args);
  }
};

TEST(jexprint_list, shows_models_registered_printers_and_plugged_in_devices) {
  Fixture f;
  auto before = f.Command({"list", "--sys-root", f.sys.c_str()});
  ASSERT_EQ(before.code, kExitOk) << before.err;
  EXPECT_NE(before.out.find("VID_6B2E&PID_0A11  Tamber M1  (plain, bed 140 mm)"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("VID_6B2E&PID_0A14  Tamber M2 Duo  (two extruders, bed 150 mm)"), std::string::npos);
  // The commented-out entry is not a model.
  EXPECT_EQ(before.out.find("VID_0000"), std::string::npos);
  // Plugged-in devices alone do not count as registered: the tree is still empty, although two
  // known models are attached.
  EXPECT_NE(before.out.find("(none; 'jexprint setup' registers a plugged-in printer)"), std::string::npos);
  EXPECT_NE(before.out.find("ttyACM0  Tamber M1  (VID_6B2E&PID_0A11)  not registered"), std::string::npos);
  EXPECT_NE(before.out.find("ttyACM1  Tamber M2 Duo  (VID_6B2E&PID_0A14)  not registered"), std::string::npos);
  EXPECT_EQ(before.out.find("ttyUSB0"), std::string::npos);
  // A plain search is enough, since "tty1" is not a substring of "ttyACM1".
  EXPECT_EQ(before.out.find("tty1"), std::string::npos);

  // Naming one tty leaves the second printer alone, which the last check of this test relies on.
  ASSERT_EQ(f.Command({"setup", "--sys-root", f.sys.c_str(), "--tty", "ttyACM0"}).code, kExitOk);
  auto after = f.Command({"list", "--sys-root", f.sys.c_str()});
  // Without --port-name the port takes the tty's name, and the configuration file is called after
  // model and port, with spaces turned into underscores: "Tamber M1" on ttyACM0 gives
  // Tamber_M1-ttyACM0.xml.
  EXPECT_NE(after.out.find("port ttyACM0  model Tamber M1  serial device ttyACM0  configuration " + f.system +
                           "/devicetree/MS3DPrint/Tamber_M1-ttyACM0.xml"),
            std::string::npos)
      << after.out;
  // The two spaces right before "registered" matter: "  not registered" does not contain this
  // text, so the old state cannot pass for the new one.
  EXPECT_NE(after.out.find("ttyACM0  Tamber M1  (VID_6B2E&PID_0A11)  registered"), std::string::npos);
  EXPECT_NE(after.out.find("ttyACM1  Tamber M2 Duo  (VID_6B2E&PID_0A14)  not registered"), std::string::npos);
}

TEST(jexprint_list, an_unreadable_catalogue_is_an_error) {
  jex::test::TempDir dir;
  // Nothing is written below this path, so there is no SupportDevices.xml to read.
  const std::string host = dir.File("empty");
  const auto result = RunJexprint({"--host-dir", host.c_str(), "list", "--sys-root", dir.File("sys").c_str()});
  EXPECT_EQ(result.code, kExitFailure);
  EXPECT_NE(result.err.find("cannot read the catalogue"), std::string::npos);
}

TEST(jexprint_setup, writes_the_registration_inside_the_tree_and_says_what) {
  Fixture f;
  // The listing covers the whole temporary folder, host and sysfs included, so a file written
  // outside the tree turns up in the difference too.
  const auto before = FilesBelow(f.dir.path());
  auto result = f.Command({"setup", "--sys-root", f.sys.c_str()});
  ASSERT_EQ(result.code, kExitOk) << result.err;

  std::set<std::string> added;
  for (const auto& file : FilesBelow(f.dir.path()))
    if (!before.count(file)) added.insert(file);
  // The prefix ties the two halves of a registration together: it is stored as ParentIdPrefix
  // under the USB key and names the instance folder under the 3DPrinter key.
  const std::string m1Prefix = ParentIdPrefixFor("VID_6B2E&PID_0A11", "M1SN0042");
  // This device reports no serial number, so its USB name 1-2 stands in as the instance.
  const std::string m2Prefix = ParentIdPrefixFor("VID_6B2E&PID_0A14", "1-2");
  // Five files for each of the two printers: the prefix and port under the USB key, the port and
  // configuration path under the printer key, and the configuration itself.
  const std::set<std::string> expected = {
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/USB/VID_6B2E&PID_0A11/M1SN0042/ParentIdPrefix",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/USB/VID_6B2E&PID_0A11/M1SN0042/Device Parameters/PortName",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/3DPrinter/3DPrinter/JEX_TamberM1/" + m1Prefix +
          "/Device Parameters/PortName",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/3DPrinter/3DPrinter/JEX_TamberM1/" + m1Prefix +
          "/Device Parameters/ConfigurationXML",
      "etc/devicetree/MS3DPrint/Tamber_M1-ttyACM0.xml",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/USB/VID_6B2E&PID_0A14/1-2/ParentIdPrefix",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/USB/VID_6B2E&PID_0A14/1-2/Device Parameters/PortName",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/3DPrinter/3DPrinter/JEX_TamberM2/" + m2Prefix +
          "/Device Parameters/PortName",
      "etc/devicetree/SYSTEM/CurrentControlSet/Enum/3DPrinter/3DPrinter/JEX_TamberM2/" + m2Prefix +
          "/Device Parameters/ConfigurationXML",
      "etc/devicetree/MS3DPrint/Tamber_M2_Duo-ttyACM1.xml",
  };
  EXPECT_EQ(added, expected);
  // The ControlSet001 branch gets folders without files. FilesBelow lists no folders, so the set
  // comparison above cannot see it.
  EXPECT_TRUE(fs::is_directory(f.tree + "/SYSTEM/ControlSet001/Enum/USB/VID_6B2E&PID_0A11/M1SN0042"));

  // The values as the library reads them, and the configuration from the family's template.
  const std::string printerKey = "SYSTEM\\CurrentControlSet\\Enum\\3DPrinter\\3DPrinter\\JEX_TamberM1\\" + m1Prefix +
                                 "\\Device Parameters";
  EXPECT_EQ(ReadTreeValue(f.tree, printerKey, "PortName"), "ttyACM0");
  EXPECT_EQ(ReadTreeValue(f.tree, printerKey, "ConfigurationXML"), "devicetree/MS3DPrint/Tamber_M1-ttyACM0.xml");
  EXPECT_EQ(ReadTreeValue(f.tree, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_6B2E&PID_0A11\\M1SN0042", "ParentIdPrefix"),
            m1Prefix);
  // The model with two extruders takes configs/duo.xml as its template.
  EXPECT_EQ(jex::test::ReadTextFile(f.tree + "/MS3DPrint/Tamber_M2_Duo-ttyACM1.xml"), "<cfg>duo</cfg>\n");

  // Every file written is named in the output with its value.
  for (const auto& file : expected) EXPECT_NE(result.out.find(f.dir.File(file)), std::string::npos) << file;
  EXPECT_NE(result.out.find("= " + m1Prefix), std::string::npos);
  // The tree is not the default one: the command to print names it.
  EXPECT_NE(result.out.find("print with: jexprint --device-tree '" + f.tree + "' print JOB.gcode --port ttyACM0"),
            std::string::npos)
      << result.out;

  // Setup again does not replace what is registered unless told to.
  jex::test::WriteTextFile(f.tree + "/MS3DPrint/Tamber_M2_Duo-ttyACM1.xml", "<cfg>duo, edited</cfg>\n");
  // The hand edit just made is the marker: if this run rewrote the configuration, the text would
  // fall back to the template's.
  const auto again = f.Command({"setup", "--sys-root", f.sys.c_str()});
  EXPECT_EQ(again.code, kExitKept) << again.out;
  EXPECT_NE(again.err.find("Tamber M1 on ttyACM0 is registered already as port ttyACM0; it is kept as it is "
                           "('jexprint setup --force' replaces it)"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.out.find("wrote"), std::string::npos) << again.out;
  EXPECT_EQ(jex::test::ReadTextFile(f.tree + "/MS3DPrint/Tamber_M2_Duo-ttyACM1.xml"), "<cfg>duo, edited</cfg>\n");
  // --force replaces it, the configuration too, and gives the same keys.
  ASSERT_EQ(f.Command({"setup", "--sys-root", f.sys.c_str(), "--force"}).code, kExitOk);
  // An equal count shows that --force overwrote the ten files in place and left no second instance
  // beside them.
  EXPECT_EQ(FilesBelow(f.dir.path()).size(), before.size() + expected.size());
  EXPECT_EQ(jex::test::ReadTextFile(f.tree + "/MS3DPrint/Tamber_M2_Duo-ttyACM1.xml"), "<cfg>duo</cfg>\n");
}

TEST(jexprint_setup, one_device_with_a_chosen_port_name_and_a_dry_run) {
  Fixture f;
  auto dry = f.Command({"setup", "--sys-root", f.sys.c_str(), "--tty", "ttyACM1", "--dry-run", "--port-name",
                        "JEX_DUO"});
  EXPECT_EQ(dry.code, kExitOk);
  EXPECT_NE(dry.out.find("dry run"), std::string::npos);
  // The fixture created the tree folder empty, and the dry run must add no file to it.
  EXPECT_TRUE(FilesBelow(f.tree).empty());

  auto one = f.Command({"setup", "--sys-root", f.sys.c_str(), "--tty", "ttyACM1", "--port-name", "JEX_DUO"});
  ASSERT_EQ(one.code, kExitOk) << one.err;
  // The catalogue is kept in a variable that outlives the printers, because each of them reaches
  // its model through a pointer.
  const auto catalogue = ParseCatalogue(kFixtureCatalogue);
  const auto printers = ListRegisteredPrinters(f.tree, catalogue);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].model->model, "Tamber M2 Duo");
  // The chosen name replaces only the port name. The serial device stays ttyACM1, and the
  // configuration file follows the port name, not the tty.
  EXPECT_EQ(printers[0].portName, "JEX_DUO");
  EXPECT_EQ(printers[0].comPort, "ttyACM1");
  EXPECT_EQ(printers[0].configuration, "devicetree/MS3DPrint/Tamber_M2_Duo-JEX_DUO.xml");
  // The dry run named every file the real run wrote, and the folder.
  for (const auto& file : FilesBelow(f.tree))
    EXPECT_NE(dry.out.find("file   " + f.tree + "/" + file + " = "), std::string::npos) << file << "\n" << dry.out;
  // This folder holds no file, so the loop above cannot reach it. The closing line break pins the
  // end of the path, so a longer path would not match.
  EXPECT_NE(dry.out.find("folder " + f.tree + "/SYSTEM/ControlSet001/Enum/USB/VID_6B2E&PID_0A14/1-2\n"),
            std::string::npos)
      << dry.out;
}

TEST(jexprint_setup, refuses_what_it_cannot_register) {
  Fixture f;
  // ttyUSB0 is plugged in but matches no model, while ttyACM9 below does not exist. Both end with
  // the same exit code, so only the message tells them apart.
  const auto other = f.Command({"setup", "--sys-root", f.sys.c_str(), "--tty", "ttyUSB0"});
  EXPECT_EQ(other.code, kExitNoPrinter);
  EXPECT_NE(other.err.find("not a model of the catalogue"), std::string::npos);
  const auto absent = f.Command({"setup", "--sys-root", f.sys.c_str(), "--tty", "ttyACM9"});
  EXPECT_EQ(absent.code, kExitNoPrinter);
  EXPECT_NE(absent.err.find("ttyACM9"), std::string::npos);
  const auto noTemplate =
      f.Command({"setup", "--sys-root", f.sys.c_str(), "--tty", "ttyACM0", "--template", "/nonexistent.xml"});
  // The device itself is fine here, hence the general failure code and not the one for a missing
  // printer.
  EXPECT_EQ(noTemplate.code, kExitFailure);
  EXPECT_NE(noTemplate.err.find("cannot read the configuration template"), std::string::npos);
  // One check at the end covers all three attempts, as nothing clears the tree between them.
  EXPECT_TRUE(FilesBelow(f.tree).empty());
}

TEST(jexprint_setup, register_printer_stays_inside_the_root) {
  jex::test::TempDir dir;
  jex::test::WriteTextFile(dir.File("template.xml"), "<cfg/>");
  const std::string root = dir.File("tree");
  fs::create_directories(root);
  struct Case {
    const char* hardwareId;
    std::string portName;
    std::string systemDir;
    const char* error;
  };
  // In order: a key path with parent steps, one with an empty part between two backslashes, an
  // empty port name, and a name of 130 characters, one over the limit of 129.
  const Case cases[] = {
      {"3DPrinter\\..\\..\\..\\escape", "P1", root, "valid key path"},
      {"3DPrinter\\\\M1", "P1", root, "valid key path"},
      {"3DPrinter\\M1", "", root, "must not be empty"},
      {"3DPrinter\\M1", std::string(130, 'P'), root, "129 characters"},
  };
  for (const auto& c : cases) {
    CatalogueModel model;
    model.vidpid = "VID_6B2E&PID_0A11";
    model.hardwareId = c.hardwareId;
    model.model = "M1";
    // Values go in by position. The registration points at the model of this loop pass, so it must
    // not be kept beyond it.
    Registration r{&model, "SN1", "ttyACM0", c.portName, dir.File("template.xml"), c.systemDir};
    std::string error;
    const auto written = RegisterPrinter(root, r, error);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.hardwareId << ": " << error;
    EXPECT_TRUE(written.empty());
  }
  // The listing starts above the root, so an escaped file would show up beside the template.
  EXPECT_EQ(FilesBelow(dir.path()), std::set<std::string>{"template.xml"});
  // An instance name from the device cannot climb out either.
  EXPECT_EQ(SafeInstanceName(".."), "instance");
  // Only the slashes are replaced. The dots may stay, because "a_.._b" is a single path component
  // and no longer a step upwards.
  EXPECT_EQ(SafeInstanceName("a/../b"), "a_.._b");
  EXPECT_EQ(SafeInstanceName("5&1a2b&0"), "5&1a2b&0");
}

}  // namespace
}  // namespace jexprint::test
#endif  // !defined(_WIN32)
