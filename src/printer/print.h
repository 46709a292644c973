#pragma once
// The work of the printing commands.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "printer/records.h"
#include "printer/target.h"

namespace nuvra::printer {

// Hands the bytes to the target's transport in one call.
Status send_to(const PrinterTarget& target, std::span<const uint8_t> data);

// Encodes the receipt and sends it: "Impresion enviada a {}" or the error.
Result<std::string> print_thermal(ThermalPrintRequest request);

// Sends the bytes unchanged: "Datos enviados a {}" or the transport's error.
Result<std::string> print_raw(const PrinterTarget& target, std::span<const uint8_t> data);

}  // namespace nuvra::printer
