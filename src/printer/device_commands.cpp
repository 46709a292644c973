/*
 * Adapts printer listing and PDF printing to page commands: the listing becomes a JSON array of
 * PrinterInfo, and a print request passes straight to document::print_document.
 */
#include "printer/device_commands.h"

#include "printer/discovery.h"
#include "printer/document/document.h"

namespace nuvra::printer {

Answer cmd_list_printers(App&, const Payload&) {
  auto printers = list_printers();
  // A failed listing rejects the whole answer with the listing's own error text.
  if (!printers) return Answer::reject(printers.error());
  OrderedJson list = OrderedJson::array();
  // Each printer keeps the listing's order, serial ports before spooler queues.
  for (const auto& p : *printers) list.push_back(to_json(p));
  return Answer::success(list);
}

Answer cmd_print_document(App&, const Payload& payload) {
  // The request views the message text, which the payload holds throughout.
  auto request = arg("print_document", payload, "request",
                     [](const json::Value& v) { return document::read_document_print_request(v); });
  return answer_of(document::print_document(request));
}

}  // namespace nuvra::printer
