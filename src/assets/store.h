#pragma once
// The embedded frontend: every file under frontend/ compressed into the
// program at build time, served on the local origin.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/tables.h"

namespace nuvra::assets {

inline constexpr const char* kLocalScheme = "nuvra";
inline constexpr const char* kLocalOrigin = "nuvra://localhost";

// Tokens that pages write as the `nonce` attribute of their style (script)
// elements; each occurrence in a served HTML page becomes a fresh nonce that
// the response's policy admits.
inline constexpr std::string_view kStyleNoncePlaceholder = "__NUVRA_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__NUVRA_SCRIPT_NONCE__";

struct Response {
  std::string key;           // the winning asset key ("/index.html")
  std::string content_type;  // "text/html", "application/font-woff", ...
  std::optional<std::string> csp;  // Content-Security-Policy header (HTML only)
  std::string body;                // decompressed bytes
};

// Read-only view on one set of generated tables.
class FrontendStore {
 public:
  explicit constexpr FrontendStore(const Tables& tables) : t_(&tables) {}

  // The program's own frontend (frontend/ at build time).
  static const FrontendStore& embedded();

  // The decompressed file, or nothing when no key matches byte for byte.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  // The global hashes, then the page's own (only the global ones for a key
  // that is no page).
  std::vector<HashEntry> hashes(std::string_view page_key) const;

  // Serves `url` on the local origin. With a policy, an HTML answer gets its
  // nonces and the extended policy as `csp`. nullopt only when not even the
  // default document exists.
  std::optional<Response> serve(std::string_view url,
                                std::optional<std::string_view> policy) const;

  // Stored (compressed) bytes of a key's stream; empty when absent.
  std::string_view stored(std::string_view key) const;

 private:
  const Tables* t_;
};

// Serves a request for `url` (a URL on the local origin) from the embedded
// store under the configured policy.
std::optional<Response> serve(std::string_view url);

// {"key", "type", "csp" (text or null), "body" (text types; else null),
// "bytes"} for the headless bridge probe.
nlohmann::json describe_for_probe(std::string_view url);

// The random nonce: decimal of an unsigned 64-bit number from the system's
// entropy source.
std::string fresh_nonce();

}  // namespace nuvra::assets
