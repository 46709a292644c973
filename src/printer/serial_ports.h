#pragma once
// Serial ports as printer candidates, enumerated through libudev.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "printer/printer_info.h"

namespace nuvra::printer::serial {

// One port as the enumeration reports it: its device path and the bus it
// hangs on (udev's ID_BUS, empty when udev names none).
struct SerialPort {
  std::string path;
  std::string bus;
};

// Enumerates the ports, in the enumeration's order, or the reason it failed.
using PortEnumerator = std::function<Result<std::vector<SerialPort>>()>;

// The tty devices that sit on real hardware, through libudev.
Result<std::vector<SerialPort>> udev_ports();

// "USB", "PCI", "Bluetooth", or "Serie" for any other bus.
std::string port_type(std::string_view bus);

// One PrinterInfo per port; "No se pudieron listar los puertos: {}".
Result<std::vector<PrinterInfo>> list(const PortEnumerator& enumerate);
Result<std::vector<PrinterInfo>> list();

}  // namespace nuvra::printer::serial
