/*
 * Joins two printer listings, serial ports and spooler queues, into one list.
 */
#include "printer/discovery.h"

#include "printer/serial_ports.h"
#include "printer/system/cups.h"

namespace nuvra::printer {

Result<std::vector<PrinterInfo>> list_printers(const PrinterLister& serial_ports, const PrinterLister& queues) {
  auto printers = serial_ports();
  // A serial failure is returned as it is, and the queues are never asked.
  if (!printers) return printers;
  // A failed queue listing is dropped and leaves the serial ports alone.
  if (auto q = queues()) printers->insert(printers->end(), q->begin(), q->end());
  return printers;
}

Result<std::vector<PrinterInfo>> list_printers() {
  return list_printers([] { return serial::list(); }, [] { return system::cups::list(); });
}

}  // namespace nuvra::printer
