#pragma once
// The content security policy of the embedded pages and its per-response
// extension by script hashes and nonces.
#include <span>
#include <string>
#include <string_view>

#include "assets/tables.h"

namespace nuvra::assets {

// Ten directives joined by "; ". connect-src names only the own origin: page
// commands travel over WebKit's script message handler, which is no network
// connection and needs no source of its own.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
    "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'";

// `policy` with the page's hashes (script entries to script-src, style entries
// to style-src) and one "'nonce-N'" per nonce, adding "'self'" to a directive
// that gains sources and lacks it. Other directives stay as they are.
std::string extend_policy(std::string_view policy, std::span<const HashEntry> hashes,
                          std::span<const std::string> script_nonces,
                          std::span<const std::string> style_nonces);

}  // namespace nuvra::assets
