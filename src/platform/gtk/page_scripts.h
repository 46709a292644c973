#pragma once
#include <string>
#include <vector>

namespace nuvra::platform::gtk {

// The page interface, then the opener's and the updater's additions to it,
// in the order every page's main frame runs them. "@SECRET@" stands for the
// window's channel secret.
std::vector<std::string> page_scripts();

}  // namespace nuvra::platform::gtk
