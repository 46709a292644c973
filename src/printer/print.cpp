/*
 * Turns a receipt request into one ESC/POS buffer and hands it, or raw bytes from the caller, to
 * the transport that matches the target's kind. Each step stops at its first error and passes that
 * text up unchanged; success yields a Spanish message naming the destination.
 */
#include "printer/print.h"

#include "printer/escpos.h"
#include "printer/system/cups.h"
#include "transport/serial.h"
#include "transport/tcp.h"

namespace nuvra::printer {

Status send_to(const PrinterTarget& target, std::span<const uint8_t> data) {
  // Network and serial are tested first, and anything else is read as SystemTarget through
  // std::get.
  if (const auto* n = std::get_if<NetworkTarget>(&target)) return transport::tcp::send(n->host, n->port, data);
  if (const auto* s = std::get_if<SerialTarget>(&target)) return transport::serial::send(s->port, s->baud_rate, data);
  return system::cups::send(std::get<SystemTarget>(target).queue, data);
}

Result<std::string> print_thermal(ThermalPrintRequest request) {
  // The whole job is encoded before any byte is sent, so a request that the encoder refuses
  // reaches no printer.
  auto job = escpos::encode(request);
  if (!job) return Err{job.error()};
  if (auto sent = send_to(request.target, *job); !sent) return Err{sent.error()};
  return "Impresion enviada a " + destination(request.target);
}

Result<std::string> print_raw(const PrinterTarget& target, std::span<const uint8_t> data) {
  if (auto sent = send_to(target, data); !sent) return Err{sent.error()};
  return "Datos enviados a " + destination(target);
}

}  // namespace nuvra::printer
