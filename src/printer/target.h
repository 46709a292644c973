#pragma once
// Where a print job goes, and its destination text for the success answers.
#include <cstdint>
#include <string>
#include <variant>

#include "json/value.h"

namespace nuvra::printer {

struct SerialTarget {
  std::string port;
  uint32_t baud_rate = 9600;
};
struct NetworkTarget {
  std::string host;
  uint16_t port = 9100;
};
struct SystemTarget {
  std::string queue;
};

// `PrinterTarget`: tagged by `kind` ("serial", "network", "system").
using PrinterTarget = std::variant<SerialTarget, NetworkTarget, SystemTarget>;

// Throws json::ReadError with the page reader's text.
PrinterTarget read_printer_target(const json::Value& v);

// "host:port", the serial port text, or the queue text.
std::string destination(const PrinterTarget& t);

}  // namespace nuvra::printer
