#pragma once
// Page-command adapters of the printing commands.
#include "bridge/bridge.h"
#include "platform/app.h"

namespace nuvra::printer {

// `request`: ThermalPrintRequest.
Answer cmd_print_thermal(App& app, const Payload& payload);
// `target`: PrinterTarget, then `data`: the bytes.
Answer cmd_print_raw(App& app, const Payload& payload);

}  // namespace nuvra::printer
