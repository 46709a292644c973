#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace nuvra::printer {

// One entry of `list_printers`; written with the keys name, port, portType
// in this order.
struct PrinterInfo {
  std::string name;
  std::string port;
  std::string port_type;
  bool operator==(const PrinterInfo&) const = default;
};

inline nlohmann::ordered_json to_json(const PrinterInfo& p) {
  nlohmann::ordered_json o;
  o["name"] = p.name;
  o["port"] = p.port;
  o["portType"] = p.port_type;
  return o;
}

}  // namespace nuvra::printer
