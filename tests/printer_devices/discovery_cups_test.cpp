/*
 * Checks printer discovery against a running spooler fixture, where list_printers merges a port
 * lister with a queue lister, putting the serial ports first and the spooler queues after them. A
 * fixed two-port list is used in place of port enumeration so the expected order is exact. A
 * second pass goes through the list_printers command and compares its answer with the host's own
 * serial::list(). The second test points CUPS_SERVER at a loopback port with no listener and
 * expects only the ports back.
 */
#include <gtest/gtest.h>

#include "printer/command_fixture.h"
#include "printer/discovery.h"
#include "printer/serial_ports.h"
#include "printer/system/cups.h"
#include "support/cupsd_fixture.h"

using namespace nuvra;
using namespace nuvra::printer;

namespace {

const std::vector<PrinterInfo> kPorts = {{"/dev/ttyUSB0", "/dev/ttyUSB0", "USB"}, {"/dev/ttyS0", "/dev/ttyS0", "Serie"}};

// Fits the fixed ports to the lister signature that list_printers takes, and it always succeeds.
Result<std::vector<PrinterInfo>> fixture_ports() { return kPorts; }

// Builds the expected merged list, which is kPorts first and then the given queue entries in
// order.
std::vector<PrinterInfo> with_queues(std::vector<PrinterInfo> tail) {
  auto all = kPorts;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Uses an ordered JSON array so the comparison checks key order as well as values, matching the
// command's answer text.
std::string dump(const std::vector<PrinterInfo>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& p : list) a.push_back(to_json(p));
  return a.dump();
}

}  // namespace

TEST(DiscoveryWithSpooler, QueuesFollowTheSerialPorts) {
  nuvra::test::CupsDaemon cupsd;
  cupsd.add_raw_queue("Caja", "socket://127.0.0.1:9100", "Caja principal");
  cupsd.add_raw_queue("Cocina", "socket://127.0.0.1:9101");
  // Caja has a description, so its entry is named by that description; Cocina has none, so its
  // entry falls back to the queue name.
  auto all = list_printers(fixture_ports, [] { return system::cups::list(); });
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, with_queues({{"Caja principal", "Caja", "System"}, {"Cocina", "Cocina", "System"}}));

  // The command as the page sees it: the real serial ports, then the queues.
  nuvra::test::CommandFixture commands;
  // The command must not fail on an argument it does not read.
  const Answer a = commands.call("list_printers", {{"ignored", 1}});
  ASSERT_TRUE(a.ok) << a.json;
  auto ports = serial::list();
  ASSERT_TRUE(ports);
  // The command enumerates the real ports rather than the fixed list, so the expected answer
  // starts from the host's ports.
  auto expected = *ports;
  expected.push_back({"Caja principal", "Caja", "System"});
  expected.push_back({"Cocina", "Cocina", "System"});
  EXPECT_EQ(a.json, dump(expected));
}

TEST(DiscoveryWithSpooler, UnreachableSpoolerGivesTheSerialPortsAlone) {
  // lpstat runs but reaches no spooler: it prints nothing on standard output.
  const char* old = std::getenv("CUPS_SERVER");
  // The old value is kept so it can be put back whether or not it was set.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // Port 1 on loopback: nothing listens there and no test binds it.
  setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  auto all = list_printers(fixture_ports, [] { return system::cups::list(); });
  // The default listers still run under the unreachable server address.
  auto real = list_printers();
  // The variable is restored before any ASSERT, so a failing assertion cannot leave the bad
  // address set for later tests.
  if (saved) setenv("CUPS_SERVER", saved->c_str(), 1);
  else unsetenv("CUPS_SERVER");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, kPorts);
  ASSERT_TRUE(real) << real.error();
  auto ports = serial::list();
  ASSERT_TRUE(ports);
  EXPECT_EQ(*real, ports.value());
}
