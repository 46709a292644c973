#pragma once
// `list_printers`: the serial ports first, then the spooler's queues.
#include <functional>
#include <vector>

#include "common/result.h"
#include "printer/printer_info.h"

namespace nuvra::printer {

using PrinterLister = std::function<Result<std::vector<PrinterInfo>>()>;

// A failed serial listing fails the call; a failed queue listing is dropped.
Result<std::vector<PrinterInfo>> list_printers(const PrinterLister& serial_ports, const PrinterLister& queues);
Result<std::vector<PrinterInfo>> list_printers();

}  // namespace nuvra::printer
