#pragma once
// The command grants: which command key may be called from which window and
// page origin. Resolved at build time into a constant table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::config {

struct PageOrigin {
  bool local = false;  // a page of the embedded frontend (custom scheme)
  std::string url;     // the page's current URL (remote pages)
};

// True when `url` is on the local origin that serves the embedded frontend.
bool is_local_url(std::string_view url);

// Judges one call. nullopt: allowed; otherwise the rejection text
// "Command {key} not allowed by ACL".
std::optional<std::string> judge(std::string_view key, std::string_view window_label, const PageOrigin& origin);

}  // namespace nuvra::config
