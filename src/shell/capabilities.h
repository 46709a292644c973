#pragma once
#include <nlohmann/json.hpp>

namespace nuvra::shell {

// The constant record of the native features this shell offers.
nlohmann::json get_shell_capabilities();

}  // namespace nuvra::shell
