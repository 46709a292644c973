/*
 * Lists serial ports through libudev and turns them into printer entries. udev_ports scans the tty
 * subsystem and keeps rfcomm devices, plus ttys that have a parent device and no "type" attribute
 * equal to "0"; it records each device node with its ID_BUS. list maps each port to a PrinterInfo
 * whose name and port are both the device path. The enumerator is a parameter, so any
 * PortEnumerator can replace the libudev scan.
 */
#include "printer/serial_ports.h"

#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace nuvra::printer::serial {

namespace {

// One overload per libudev handle type picks the matching unref, so UdevPtr releases every handle
// on every return path.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace

Result<std::vector<SerialPort>> udev_ports() {
  // errno is cleared so that a null return which leaves errno untouched is reported as ENOMEM
  // rather than as a stale code.
  errno = 0;
  UdevPtr<udev> ctx(udev_new());
  if (!ctx) return err(os_reason(errno ? errno : ENOMEM));
  UdevPtr<udev_enumerate> en(udev_enumerate_new(ctx.get()));
  if (!en) return err(os_reason(errno ? errno : ENOMEM));
  if (int rc = udev_enumerate_add_match_subsystem(en.get(), "tty"); rc < 0) return err(os_reason(rc));
  if (int rc = udev_enumerate_scan_devices(en.get()); rc < 0) return err(os_reason(rc));

  std::vector<SerialPort> ports;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    // Entries that yield no device, or a device without a node to open, are skipped rather than
    // failing the whole listing.
    UdevPtr<udev_device> dev(udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev.get());
    if (!node) continue;
    const char* bus = udev_device_get_property_value(dev.get(), "ID_BUS");
    // Bluetooth serial links (rfcomm) are virtual ttys without a parent.
    const char* name = udev_device_get_sysname(dev.get());
    // Tested before the parent check, which would otherwise drop these devices. The "bluetooth"
    // fallback makes port_type report "Bluetooth".
    if (name && std::strncmp(name, "rfcomm", 6) == 0) {
      ports.push_back({node, bus ? bus : "bluetooth"});
      continue;
    }
    // Virtual consoles and pseudo-terminals have no parent device.
    if (!udev_device_get_parent(dev.get())) continue;
    // Legacy UART slots that the kernel reserves without hardware behind them.
    if (const char* type = udev_device_get_sysattr_value(dev.get(), "type"); type && std::strcmp(type, "0") == 0)
      continue;
    // A missing ID_BUS is stored as an empty bus, which port_type maps to "Serie".
    ports.push_back({node, bus ? bus : ""});
  }
  return ports;
}

std::string port_type(std::string_view bus) {
  if (bus == "usb") return "USB";
  if (bus == "pci") return "PCI";
  if (bus == "bluetooth") return "Bluetooth";
  return "Serie";
}

Result<std::vector<PrinterInfo>> list(const PortEnumerator& enumerate) {
  auto ports = enumerate();
  if (!ports) return err("No se pudieron listar los puertos: " + ports.error());
  std::vector<PrinterInfo> out;
  out.reserve(ports->size());
  // For example, {"/dev/ttyUSB0", "usb"} becomes name and port "/dev/ttyUSB0" with type "USB".
  for (const auto& p : *ports) out.push_back({p.path, p.path, port_type(p.bus)});
  return out;
}

Result<std::vector<PrinterInfo>> list() { return list(udev_ports); }

}  // namespace nuvra::printer::serial
