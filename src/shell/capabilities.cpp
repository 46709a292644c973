#include "shell/capabilities.h"

namespace nuvra::shell {

nlohmann::json get_shell_capabilities() {
  // nlohmann::json keeps object members sorted by key.
  nlohmann::json o = nlohmann::json::object();
  o["customerDisplay"] = true;
  o["displayOutputs"] = true;
  o["documents"] = true;
  o["escpos"] = {"raster", "reverse", "barcode", "ean13", "cut"};
  o["platform"] = "webkitgtk";
  o["transports"] = {"system", "serial", "network"};
  return o;
}

}  // namespace nuvra::shell
