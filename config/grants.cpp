#include "config/grants.h"

namespace nuvra::config {

// Placeholder until the resolved table lands: nothing is allowed.
bool is_local_url(std::string_view url) { return url.rfind("nuvra://localhost", 0) == 0; }

std::optional<std::string> judge(std::string_view key, std::string_view, const PageOrigin&) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace nuvra::config
