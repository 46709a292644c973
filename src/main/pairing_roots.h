#pragma once
// The public root authorities the pairing client trusts, compiled in at build
// time from the PAIRING_CA_BUNDLE PEM file (Debian's ca-certificates bundle).
#include <string_view>

namespace nuvra {

std::string_view pairing_roots_pem();

}  // namespace nuvra
