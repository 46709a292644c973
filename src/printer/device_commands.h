#pragma once
// Page-command adapters of printer discovery and PDF documents.
#include "bridge/bridge.h"
#include "platform/app.h"

namespace nuvra::printer {

// No page arguments; the array of PrinterInfo.
Answer cmd_list_printers(App& app, const Payload& payload);
// `request`: DocumentPrintRequest.
Answer cmd_print_document(App& app, const Payload& payload);

}  // namespace nuvra::printer
