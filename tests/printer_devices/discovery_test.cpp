/*
 * Tests serial port listing and how list_printers combines its two listers. serial::list takes an
 * enumeration function, maps each port's kind to a display type, keeps the enumeration order and
 * prefixes any failure message. One test compares udev's ports on the running machine with those
 * read from the kernel's tty driver tables, which needs read access to /proc/tty/driver/serial.
 * The last test pins the merge rules: ports come first, a failing queue lister is dropped, and a
 * failing port lister fails the whole call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "printer/discovery.h"
#include "printer/serial_ports.h"

using namespace nuvra;
using namespace nuvra::printer;

namespace {

// Six ports in an unsorted order, covering an empty kind, an upper-case USB kind and an
// unrecognised kind.
Result<std::vector<serial::SerialPort>> fixture_ports() {
  return std::vector<serial::SerialPort>{{"/dev/ttyUSB0", "usb"},       {"/dev/ttyS4", "pci"},
                                         {"/dev/rfcomm0", "bluetooth"}, {"/dev/ttyS0", ""},
                                         {"/dev/ttyACM0", "USB"},       {"/dev/ttyX", "platform"}};
}

std::string dump(const std::vector<PrinterInfo>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& p : list) a.push_back(to_json(p));
  return a.dump();
}

}  // namespace

TEST(SerialPorts, KindsAndOrderFromTheEnumeration) {
  auto list = serial::list(fixture_ports);
  ASSERT_TRUE(list);
  // Only lower-case usb, pci and bluetooth map to their own types. The empty kind, "USB" and
  // platform all fall to Serie, so the match is case-sensitive.
  EXPECT_EQ(dump(*list),
            R"([{"name":"/dev/ttyUSB0","port":"/dev/ttyUSB0","portType":"USB"},)"
            R"({"name":"/dev/ttyS4","port":"/dev/ttyS4","portType":"PCI"},)"
            R"({"name":"/dev/rfcomm0","port":"/dev/rfcomm0","portType":"Bluetooth"},)"
            R"({"name":"/dev/ttyS0","port":"/dev/ttyS0","portType":"Serie"},)"
            R"({"name":"/dev/ttyACM0","port":"/dev/ttyACM0","portType":"Serie"},)"
            R"({"name":"/dev/ttyX","port":"/dev/ttyX","portType":"Serie"}])");
}

TEST(SerialPorts, EnumerationFailure) {
  auto list = serial::list([]() -> Result<std::vector<serial::SerialPort>> { return err("Permission denied"); });
  ASSERT_FALSE(list);
  // The enumeration's own error text is kept unchanged after the fixed prefix.
  EXPECT_EQ(list.error(), "No se pudieron listar los puertos: Permission denied");
}

namespace {

// The serial ports as the kernel's tty driver table tells them, not as
// udev and sysfs do: every device node of a driver of type "serial", and of
// the 8250 driver only the slots where it found a UART.
std::vector<std::string> serial_ports_from_the_driver_table() {
  std::vector<std::string> out;
  std::ifstream drivers("/proc/tty/drivers");
  EXPECT_TRUE(drivers) << "/proc/tty/drivers";
  std::string line;
  while (std::getline(drivers, line)) {
    std::istringstream fields(line);
    std::string name, node, major, minors, type;
    // Each line is split on blanks into name, node prefix, major, minor range and type. A short
    // line leaves type empty, so it is skipped.
    fields >> name >> node >> major >> minors >> type;
    if (type != "serial") continue;
    // Slots reported as uart:unknown hold no hardware. Every other slot number is appended to the
    // node prefix, so slot 4 under /dev/ttyS gives /dev/ttyS4.
    if (name == "serial") {
      std::ifstream slots("/proc/tty/driver/serial");
      EXPECT_TRUE(slots) << "/proc/tty/driver/serial (needs root)";
      std::smatch m;
      for (std::string slot; std::getline(slots, slot);)
        if (std::regex_search(slot, m, std::regex(R"(^(\d+): uart:(\S+))")) && m[2] != "unknown")
          out.push_back(node + m[1].str());
      continue;
    }
    // For any other serial driver, scan the prefix's directory for names made of the stem followed
    // by one or more digits. With stem ttyUSB, ttyUSB0 is kept while ttyUSB and ttyUSBx are
    // skipped.
    const std::filesystem::path prefix(node);
    // A missing directory sets ec and yields no entries instead of throwing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(prefix.parent_path(), ec)) {
      const std::string file = e.path().filename().string();
      const std::string stem = prefix.filename().string();
      if (file.size() > stem.size() && file.rfind(stem, 0) == 0 &&
          file.find_first_not_of("0123456789", stem.size()) == std::string::npos)
        out.push_back(e.path().string());
    }
  }
  return out;
}

}  // namespace

TEST(SerialPorts, UdevListsTheTtysOnHardware) {
  std::vector<std::string> expected = serial_ports_from_the_driver_table();
  auto ports = serial::udev_ports();
  ASSERT_TRUE(ports) << ports.error();
  std::vector<std::string> got;
  for (const auto& p : *ports) got.push_back(p.path);
  // Both lists are sorted because neither source promises an order.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  auto list = serial::list();
  ASSERT_TRUE(list) << list.error();
  // serial::list over the default enumeration must return as many entries as udev found.
  EXPECT_EQ(list->size(), ports->size());
}

TEST(ListPrinters, SerialFirstThenQueues) {
  const PrinterInfo usb{"/dev/ttyUSB0", "/dev/ttyUSB0", "USB"};
  const PrinterInfo caja{"Caja principal", "Caja", "System"};
  // The lambdas capture fixed entries so each merge case has an exact expected result.
  const PrinterLister serial = [&]() -> Result<std::vector<PrinterInfo>> { return std::vector{usb}; };
  const PrinterLister queues = [&]() -> Result<std::vector<PrinterInfo>> { return std::vector{caja}; };
  const PrinterLister no_queues = []() -> Result<std::vector<PrinterInfo>> {
    return err("No se pudo consultar las impresoras del sistema: No such file or directory");
  };
  const PrinterLister broken_serial = []() -> Result<std::vector<PrinterInfo>> {
    return err("No se pudieron listar los puertos: boom");
  };
  const PrinterLister none = []() -> Result<std::vector<PrinterInfo>> { return std::vector<PrinterInfo>{}; };

  auto all = list_printers(serial, queues);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector{usb, caja}));

  // An error from the queue lister is swallowed, and the ports come back alone.
  auto dropped = list_printers(serial, no_queues);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, std::vector{usb});

  // An error from the port lister fails the whole call with its message unchanged, even though the
  // queue lister would succeed.
  auto failed = list_printers(broken_serial, queues);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No se pudieron listar los puertos: boom");

  // Two empty listers give an empty array rather than an error.
  auto empty = list_printers(none, none);
  ASSERT_TRUE(empty);
  EXPECT_EQ(dump(*empty), "[]");
}
