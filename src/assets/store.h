#pragma once
// The embedded frontend: every file under frontend/ compressed into the
// program at build time, served on the local origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::assets {

inline constexpr const char* kLocalScheme = "nuvra";
inline constexpr const char* kLocalOrigin = "nuvra://localhost";

struct Response {
  std::string key;           // the winning asset key ("/index.html")
  std::string content_type;  // "text/html", "application/font-woff", ...
  std::optional<std::string> csp;  // Content-Security-Policy header (HTML only)
  std::string body;                // decompressed bytes
};

// Serves a request for `url` (a URL on the local origin). nullopt only when
// not even the default document exists.
std::optional<Response> serve(std::string_view url);

}  // namespace nuvra::assets
