#pragma once
// The command grants: which command key may be called from which window and
// page origin. Resolved at build time into a constant table.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nuvra::config {

struct PageOrigin {
  bool local = false;    // a page of the embedded frontend (custom scheme)
  std::string_view url;  // the page's current URL (remote pages)
};

// True when `url` is on the local origin that serves the embedded frontend.
bool is_local_url(std::string_view url);

// One way in which a key may be called. Window patterns are plain labels.
struct GrantEntry {
  bool local = false;  // else remote, admitted by remote_pattern_texts()[remote]
  size_t remote = 0;
  std::span<const std::string_view> windows;
};

struct GrantRow {
  std::string_view key;
  std::span<const GrantEntry> entries;
};

// The resolved grant table, keys in ascending byte order.
std::span<const GrantRow> grant_table();
// nullptr when the key has no row.
const GrantRow* find_grant(std::string_view key);

// "https://*." followed by each domain of POS_WEB_DOMAINS, in order.
std::span<const std::string> remote_pattern_texts();

// Compiles the remote patterns (once); the error names a pattern that does
// not parse. The context build calls it so that a bad build setting stops
// start-up; judge() never admits a remote page through such a pattern.
Status compile_grants();

// The key's entries that admit the call, in table order.
std::vector<const GrantEntry*> matching_entries(std::string_view key, std::string_view window_label,
                                                const PageOrigin& origin);

// Judges one call. nullopt: allowed; otherwise the rejection text
// "Command {key} not allowed by ACL".
std::optional<std::string> judge(std::string_view key, std::string_view window_label, const PageOrigin& origin);

}  // namespace nuvra::config
