/*
 * Adapts the page's print commands: each reads its named arguments from the payload and turns the
 * printer call's result into an Answer.
 */
#include "printer/commands.h"

#include "printer/print.h"

namespace nuvra::printer {

Answer cmd_print_thermal(App&, const Payload& payload) {
  auto request = arg("print_thermal", payload, "request", read_thermal_print_request);
  return answer_of(print_thermal(std::move(request)));
}

// Arguments are read in the documented order, `target` before `data`.
Answer cmd_print_raw(App&, const Payload& payload) {
  const auto target = arg("print_raw", payload, "target", read_printer_target);
  const auto data = arg("print_raw", payload, "data", json::read_bytes);
  return answer_of(print_raw(target, data));
}

}  // namespace nuvra::printer
